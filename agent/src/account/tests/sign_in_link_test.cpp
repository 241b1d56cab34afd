// The sign-in link and its one-time values: the challenge is the standard S256 form of the
// verifier, the values come from the random source in their order, and the link passes its own
// check only when every part is safe to open.
#include "account/sign_in_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmir::agent::account {
namespace {

TEST(SignInLink, TheChallengeIsTheS256FormOfTheVerifier) {
    // The known answer of RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInLink, StateThenVerifierComeFromTheRandomSource) {
    std::vector<std::string> draws = {std::string(43, 's'), std::string(43, 'v')};
    std::size_t next = 0;
    const RandomIdSource source = [&]() -> Result<std::string, engine_client::CommandError> {
        return draws.at(next++);
    };
    auto secrets = make_sign_in_secrets(source);
    ASSERT_TRUE(secrets);
    EXPECT_EQ(std::string_view(secrets->state), std::string(43, 's'));
    EXPECT_EQ(std::string_view(secrets->verifier), std::string(43, 'v'));
    EXPECT_EQ(secrets->challenge, pkce_challenge(std::string(43, 'v')));

    // A failed draw, first or second, fails the whole.
    for (std::size_t failing : {0u, 1u}) {
        std::size_t call = 0;
        const RandomIdSource broken = [&]() -> Result<std::string, engine_client::CommandError> {
            if (call++ == failing)
                return engine_client::command_error(ipc_proto::ErrorCode::internal);
            return std::string(43, 'a');
        };
        EXPECT_EQ(make_sign_in_secrets(broken).error().code, ipc_proto::ErrorCode::internal);
    }
}

TEST(SignInLink, TheLinkCarriesEveryValueInItsOrder) {
    GatewayConfig gateway;
    gateway.base_url = "https://dash.example:8443/api/v1";
    gateway.social_start_path = "/auth/desktop/start";
    const SecureString link = social_start_url(gateway, "github", 49152, "S", "C");
    EXPECT_EQ(link,
              "https://dash.example:8443/api/v1/auth/desktop/start?provider=github&port=49152"
              "&state=S&challenge=C&challenge_method=S256");
    EXPECT_TRUE(check_social_link(link));
}

TEST(SignInLink, OnlyALinkSafeToOpenPassesItsCheck) {
    const std::string query = "?provider=google&port=1&state=a-_&challenge=b&challenge_method=S256";
    EXPECT_TRUE(check_social_link("https://d" + query));
    for (const std::string& link : {
             std::string("https://dash.example/start"),        // no query
             std::string("https://dash.example/start?"),       // an empty one
             "http://dash.example/start" + query,              // not https
             "https://user@dash.example/start" + query,        // a user part
             "https://dash.example/st art" + query,            // a space
             "https://dash.example/start" + query + "#frag",   // a fragment
             "https://dash.example/start" + query + "&x=%41",  // an escape
             "https://dash.example/start" + query + "?again",  // a second "?"
             "https://dash.example/start" + query + "&n=caf\xc3\xa9",
         }) {
        EXPECT_FALSE(check_social_link(link)) << link;
    }
}

}  // namespace
}  // namespace velmir::agent::account
