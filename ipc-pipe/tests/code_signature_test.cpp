// The code signature of the publisher's programs, signed by velmir-sign (and, as an independent
// signer, by the openssl program) and checked by the engine's verifier.

#include "platform/code_signature.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace velmir::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velmir::test::TempFolder;

const std::string kPki = VELMIR_BINARY_DIR "/pki/";
const std::string kSignTool = VELMIR_BINARY_DIR "/tools/velmir-sign";

SignerPin build_pin() {
    SignerPin pin{VELMIR_PUBLISHER, {}};
    EXPECT_TRUE(from_hex_into(VELMIR_PUBLISHER_CERT_SHA256, pin.certificate_sha256));
    return pin;
}

// Runs a program and gives its exit status (-1 when it could not start or did not exit).
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes some_program() {
    Bytes program(100'000);
    for (std::size_t i = 0; i < program.size(); ++i) {
        program[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    }
    return program;
}

// The signing tool with one of the development PKI's key pairs.
int sign_with(const std::string& pair, const std::string& path) {
    return run({kSignTool, "--key", kPki + pair + ".key", "--cert", kPki + pair + ".crt", path});
}

// A detached CMS signature made by the openssl program, appended with our trailer.
Bytes signed_by_openssl(const TempFolder& folder, const Bytes& program,
                        const std::vector<std::string>& extra) {
    const std::string in = folder.join("openssl-in");
    const std::string out = folder.join("openssl-out");
    write_file(in, program);
    std::vector<std::string> args{
        "/usr/bin/openssl", "cms", "-sign", "-binary", "-in", in, "-out", out, "-outform", "DER"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run(args), 0);
    Bytes file = program;
    const Bytes suffix = code_signature_suffix(read_file(out));
    file.insert(file.end(), suffix.begin(), suffix.end());
    return file;
}

std::vector<std::string> signer(const std::string& pair) {
    return {"-signer", kPki + pair + ".crt", "-inkey", kPki + pair + ".key"};
}

std::string verdict_of(const Result<void, SignatureRefusal>& verdict) {
    if (verdict.ok()) return "trusted";
    return verdict.error() == SignatureRefusal::WrongPublisher ? "wrong publisher" : "untrusted";
}

TEST(CodeSignature, TheSigningToolsWorkIsTrustedAndEveryChangeIsNot) {
    TempFolder folder;
    const std::string path = folder.join("program");
    struct Case {
        const char* name;
        const char* pair;  // signed with this key pair, or not at all
        void (*change)(Bytes&);
        const char* verdict;
    };
    const Case cases[] = {
        {"signed by the publisher", "code-signing", nullptr, "trusted"},
        {"unsigned", nullptr, nullptr, "untrusted"},
        {"a program byte changed", "code-signing", [](Bytes& b) { b[5000] ^= 1; }, "untrusted"},
        {"the first byte changed", "code-signing", [](Bytes& b) { b[0] ^= 0x80; }, "untrusted"},
        {"a signature byte changed", "code-signing",
         [](Bytes& b) { b[b.size() - kCodeSignatureTrailerSize - 40] ^= 1; }, "untrusted"},
        {"bytes appended", "code-signing", [](Bytes& b) { b.push_back(0); }, "untrusted"},
        {"the trailer cut", "code-signing", [](Bytes& b) { b.pop_back(); }, "untrusted"},
        {"another key with the publisher's name", "code-signing-other-key", nullptr,
         "wrong publisher"},
        {"another publisher's name", "code-signing-other-name", nullptr, "wrong publisher"},
    };
    for (const Case& c : cases) {
        write_file(path, some_program());
        if (c.pair != nullptr) {
            ASSERT_EQ(sign_with(c.pair, path), 0) << c.name;
        }
        Bytes file = read_file(path);
        if (c.change != nullptr) c.change(file);
        EXPECT_EQ(verdict_of(verify_signed_program(file, build_pin())), c.verdict) << c.name;
    }
}

TEST(CodeSignature, SigningAgainReplacesTheSignatureAndKeepsTheMode) {
    TempFolder folder;
    const std::string path = folder.join("program");
    write_file(path, some_program());
    ASSERT_EQ(::chmod(path.c_str(), 0751), 0);
    ASSERT_EQ(sign_with("code-signing-other-key", path), 0);
    const std::size_t once = read_file(path).size();
    ASSERT_EQ(sign_with("code-signing", path), 0);
    const Bytes file = read_file(path);
    EXPECT_EQ(verdict_of(verify_signed_program(file, build_pin())), "trusted");
    const auto parts = split_signed_program(file);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(Bytes(parts->program.begin(), parts->program.end()), some_program());
    EXPECT_LT(file.size(), once + 200) << "one signature, not two";
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0751U);
}

TEST(CodeSignature, TheToolRefusesAKeyThatIsNotTheCertificatesAndLeavesTheFile) {
    TempFolder folder;
    const std::string path = folder.join("program");
    write_file(path, some_program());
    EXPECT_NE(run({kSignTool, "--key", kPki + "code-signing-other-key.key", "--cert",
                   kPki + "code-signing.crt", path}),
              0);
    EXPECT_NE(run({kSignTool, "--key", kPki + "code-signing.key", path}), 0);
    EXPECT_NE(sign_with("code-signing", folder.join("missing")), 0);
    EXPECT_EQ(read_file(path), some_program());
}

TEST(CodeSignature, AnIndependentSignerIsTrustedOnlyInTheExpectedShape) {
    TempFolder folder;
    const Bytes program = some_program();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* verdict;
    };
    auto two_signers = signer("code-signing");
    const auto second = signer("code-signing-other-key");
    two_signers.insert(two_signers.end(), second.begin(), second.end());
    auto attached = signer("code-signing");
    attached.push_back("-nodetach");
    auto sha1 = signer("code-signing");
    sha1.insert(sha1.end(), {"-md", "sha1"});
    auto sha256 = signer("code-signing");
    sha256.insert(sha256.end(), {"-md", "sha256"});
    const Case cases[] = {
        {"SHA-256, detached", sha256, "trusted"},
        {"SHA-1", sha1, "untrusted"},
        {"the program inside the signature", attached, "untrusted"},
        {"two signers", two_signers, "untrusted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict_of(verify_signed_program(signed_by_openssl(folder, program, c.args),
                                                   build_pin())),
                  c.verdict)
            << c.name;
    }
}

TEST(CodeSignature, OnlyAWellFormedTrailerSplits) {
    const Bytes program = some_program();
    auto with_trailer = [&](std::uint32_t length, std::size_t signature_bytes) {
        Bytes file(program.begin(), program.begin() + 100);
        file.resize(file.size() + signature_bytes, 0x30);
        for (unsigned shift = 0; shift < 32; shift += 8) {
            file.push_back(static_cast<std::uint8_t>(length >> shift));
        }
        file.insert(file.end(), kCodeSignatureMagic.begin(), kCodeSignatureMagic.end());
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::size_t> program_size;
    };
    Bytes wrong_magic = with_trailer(10, 10);
    wrong_magic.back() ^= 1;
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"the magic alone", Bytes(kCodeSignatureMagic.begin(), kCodeSignatureMagic.end()),
         std::nullopt},
        {"a signature of 0 bytes", with_trailer(0, 0), std::nullopt},
        {"a signature longer than the file", with_trailer(111, 10), std::nullopt},
        {"a signature above the limit", with_trailer(65'537, 65'537), std::nullopt},
        {"the magic changed", wrong_magic, std::nullopt},
        {"the whole file a signature", with_trailer(110, 10), 0},
        {"the largest signature", with_trailer(65'536, 65'536), 100},
        {"a short signature", with_trailer(10, 10), 100},
    };
    for (const Case& c : cases) {
        const auto parts = split_signed_program(c.file);
        EXPECT_EQ(parts.has_value(), c.program_size.has_value()) << c.name;
        if (parts && c.program_size) {
            EXPECT_EQ(parts->program.size(), *c.program_size) << c.name;
            EXPECT_EQ(parts->program.size() + parts->signature.size() + kCodeSignatureTrailerSize,
                      c.file.size())
                << c.name;
        }
    }
}

TEST(CodeSignature, AnOpenFileIsCheckedFromItsStartAndOnlyWhenItIsARegularFile) {
    TempFolder folder;
    const std::string path = folder.join("program");
    write_file(path, some_program());
    ASSERT_EQ(sign_with("code-signing", path), 0);
    const CodeSignature signature(build_pin());

    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::lseek(file, 1000, SEEK_SET), 1000);
    EXPECT_EQ(verdict_of(signature.verify(file)), "trusted");
    ::close(file);

    const int empty = ::open(folder.join("empty").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(verdict_of(signature.verify(empty)), "untrusted");
    ::close(empty);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    EXPECT_EQ(verdict_of(signature.verify(pipe_ends[0])), "untrusted");
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

TEST(CodeSignature, ARememberedFileIsCheckedAgainOnceItChanges) {
    TempFolder folder;
    const std::string path = folder.join("program");
    write_file(path, some_program());
    ASSERT_EQ(sign_with("code-signing", path), 0);
    // Only a file whose times lie two seconds in the past is remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const CodeSignature signature(build_pin());
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_EQ(verdict_of(signature.verify(file)), "trusted");
    EXPECT_EQ(verdict_of(signature.verify(file)), "trusted");
    struct stat before {};
    ASSERT_EQ(::fstat(file, &before), 0);
    // A changed byte with the modification time set back as it was: the change time tells.
    const std::uint8_t changed = 0x5a;
    ASSERT_EQ(::pwrite(file, &changed, 1, 4321), 1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(file, times), 0);
    EXPECT_EQ(verdict_of(signature.verify(file)), "untrusted");
    ::close(file);
}

TEST(CodeSignature, OnlyTimesSettledTwoSecondsBeforeTheReadAreRemembered) {
    const timespec began{1'000'000, 500};
    struct Case {
        timespec changed;
        timespec modified;
        bool settled;
    };
    const Case cases[] = {
        {{999'998, 0}, {999'998, 0}, true},      {{999'998, 999'999'999}, {999'990, 0}, true},
        {{999'999, 0}, {999'990, 0}, false},     {{999'990, 0}, {999'999, 0}, false},
        {{1'000'000, 0}, {1'000'000, 0}, false}, {{1'000'005, 0}, {999'990, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settled_before(c.changed, c.modified, began), c.settled)
            << c.changed.tv_sec << " " << c.modified.tv_sec;
    }
}

}  // namespace
}  // namespace velmir::platform
