// Any bytes as the body of each dashboard reply: every reader gives its record or its error, and
// what a sign-in gives always obeys the session's rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/password_check.hpp"
#include "account/reply_json.hpp"
#include "account/sign_in_reply.hpp"
#include "account/workspace_reply.hpp"
#include "base/uuid.hpp"

namespace {

using namespace velmir::agent;
using namespace velmir::agent::account;

// The only error a reader may give here is gateway_unreachable, as no status is involved; any
// other aborts, which the fuzzer records as a finding. A success must hold a well-formed token and
// a user id that parses as a UUID.
void check(const velmir::Result<DashboardSignIn, engine_client::CommandError>& signed_in) {
    if (!signed_in) {
        if (signed_in.error().code != engine_client::AgentErrorCode::gateway_unreachable)
            std::abort();
        return;
    }
    if (!is_session_token(signed_in->token) || !velmir::parse_uuid(signed_in->user_id))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // The answer is ignored because either one is valid for arbitrary bytes; the call only has to
    // return.
    static_cast<void>(password_confirmed(body));
    if (const auto reply = parse_secret_reply_json(body)) {
        // The same document is read without and then with a header token, so both ways of calling
        // the reader are covered.
        check(parse_sign_in_reply(*reply, std::nullopt, "a@example.org"));
        check(parse_sign_in_reply(*reply, velmir::SecureString("header-token"), "a@example.org"));
        const auto exchanged = read_exchange_reply(*reply, velmir::SecureString("header-token"));
        check(exchanged);
        if (exchanged && !is_reply_email(exchanged->email)) std::abort();
    }
    if (const auto answer = parse_reply_json(body)) {
        // The device id passed in is the only one the result may carry, and each notice kept must
        // have text.
        const WorkspaceReply workspace = read_workspace(*answer, "dvc_fuzz");
        if (workspace.device && workspace.device->id != "dvc_fuzz") std::abort();
        for (const auto& notice : workspace.notices) {
            if (notice.text.empty()) std::abort();
        }
    }
    return 0;
}
