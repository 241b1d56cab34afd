// Interoperability with an independent ML-KEM implementation: Node.js 26 encapsulates to keys
// made here and decapsulates what is encapsulated here, for both parameter sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "key-provider/mlkem.hpp"
#include "wycheproof.hpp"

namespace velmir::key_provider {
namespace {

// Runs the peer script with the given arguments (hex and fixed words only) and returns its
// whitespace-separated output fields.
std::vector<std::string> run_peer(const std::vector<std::string>& args) {
    // The command goes through a shell: the quotes keep paths with spaces whole, while the
    // arguments are appended unquoted and so must contain no shell syntax.
    std::string command = std::string("'") + VELMIR_NODE + "' '" + VELMIR_SOURCE_DIR +
                          "/key-provider/tests/mlkem_interop_peer.mjs'";
    for (const auto& a : args) command += " " + a;
    FILE* pipe = popen(command.c_str(), "r");
    // Every failure gives an empty result, so callers must check the number of fields before
    // indexing.
    if (pipe == nullptr) return {};
    std::string output;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // Output from a peer that exited with an error is dropped, even if it printed fields.
    if (pclose(pipe) != 0) return {};
    std::istringstream fields(output);
    std::vector<std::string> out;
    for (std::string field; fields >> field;) out.push_back(field);
    return out;
}

struct SuiteCase {
    MlKemSuite suite;
    // The parameter set as the peer script expects it on its command line; it must match `suite`.
    std::string size;
};

class MlKemNodeInterop : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(MlKemNodeInterop, NodeEncapsulatesToOurKeyAndWeDecapsulate) {
    const MlKemSuite suite = GetParam().suite;
    auto sk = alloc_locked(mlkem_sizes(suite).secret_key);
    ASSERT_TRUE(sk);
    const auto pk = mlkem_generate_key_pair(suite, sk.value());
    ASSERT_TRUE(pk);

    const auto peer = run_peer({"encapsulate", GetParam().size, to_hex(pk.value())});
    // The peer prints the ciphertext first and its shared secret second.
    ASSERT_EQ(peer.size(), 2u);
    const auto ss =
        mlkem_decapsulate(suite, sk.value().locked_secret_bytes(), test::unhex(peer[0]));
    ASSERT_TRUE(ss);
    // Compared as text, so to_hex and the peer must use the same letter case.
    EXPECT_EQ(to_hex(Bytes(ss.value().begin(), ss.value().end())), peer[1]);
}

TEST_P(MlKemNodeInterop, WeEncapsulateToNodesKeyAndNodeDecapsulates) {
    const MlKemSuite suite = GetParam().suite;
    const auto generated = run_peer({"generate", GetParam().size});
    // The first field is the public key. The second is the peer's private part, which goes back to
    // it unchanged in the decapsulate call.
    ASSERT_EQ(generated.size(), 2u);
    const auto sent = mlkem_encapsulate(suite, test::unhex(generated[0]));
    ASSERT_TRUE(sent);

    const auto peer =
        run_peer({"decapsulate", GetParam().size, generated[1], to_hex(sent.value().ciphertext)});
    ASSERT_EQ(peer.size(), 1u);
    const auto& ss = sent.value().shared_secret;
    EXPECT_EQ(peer[0], to_hex(Bytes(ss.begin(), ss.end())));
}

// The suffix turns into test names such as MlKem768; GoogleTest requires it to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothSuites, MlKemNodeInterop,
                         ::testing::Values(SuiteCase{MlKemSuite::MlKem768, "768"},
                                           SuiteCase{MlKemSuite::MlKem1024, "1024"}),
                         [](const auto& suite_info) { return "MlKem" + suite_info.param.size; });

}  // namespace
}  // namespace velmir::key_provider
