// Output names and the output written unnamed (or, where the file system has no unnamed files,
// under ".part") on a real file system: nothing existing is ever replaced, every failure leaves
// nothing behind, and another account that may write the folder cannot take the output.
#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "acl_helpers.hpp"
#include "child_process.hpp"
#include "file/output_name.hpp"
#include "file/temp_output.hpp"
#include "folder_names.hpp"
#include "other_account.hpp"
#include "output_beside.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct NamingCase {
    std::string input;
    bool decrypt;
    std::vector<std::string> existing;
    std::string expected;
};

TEST(OutputName, FreeNamesBesideTheInput) {
    const std::vector<NamingCase> cases{
        {"report.pdf", false, {}, "report.pdf.velmir"},
        {"report.pdf", false, {"report.pdf.velmir"}, "report.pdf (2).velmir"},
        {"report.pdf", false, {"report.pdf.velmir.part"}, "report.pdf (2).velmir"},
        {"report.pdf",
         false,
         {"report.pdf.velmir", "report.pdf (2).velmir.part"},
         "report.pdf (3).velmir"},
        {"a.velmir", false, {}, "a.velmir.velmir"},
        {"README", false, {"README.velmir"}, "README (2).velmir"},
        {"Report.pdf.VELMIR", true, {}, "Report.pdf"},
        {"Report.pdf.VELMIR", true, {"Report.pdf"}, "Report (2).pdf"},
        {"A.VeLmIr", true, {}, "A"},
        {".velmir", true, {}, ".velmir.decrypted"},
        {"data.bin", true, {}, "data.bin.decrypted"},
        {"data.bin", true, {"data.bin.decrypted"}, "data.bin (2).decrypted"},
        {".profile.velmir", true, {".profile"}, ".profile (2)"},
        {"with space \"quoted\".txt", false, {}, "with space \"quoted\".txt.velmir"},
    };
    for (const auto& c : cases) {
        test::TempFolder folder;
        touch(folder.path() / c.input);
        for (const auto& name : c.existing) touch(folder.path() / name);
        auto chosen = choose_output_path(open_folder(folder.path()).get(), folder.path() / c.input,
                                         c.decrypt);
        ASSERT_TRUE(chosen.ok()) << c.input;
        EXPECT_EQ(*chosen, folder.path() / c.expected) << c.input;
    }
}

TEST(OutputName, ADanglingLinkTakesItsName) {
    test::TempFolder folder;
    touch(folder.path() / "a.txt");
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "a.txt.velmir");
    auto chosen =
        choose_output_path(open_folder(folder.path()).get(), folder.path() / "a.txt", false);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen->filename(), "a.txt (2).velmir");
}

TEST(OutputName, AllNamesTakenIsFileIo) {
    test::TempFolder folder;
    touch(folder.path() / "n");
    touch(folder.path() / "n.velmir");
    for (int i = 2; i <= 999; ++i) touch(folder.path() / ("n (" + std::to_string(i) + ").velmir"));
    auto chosen = choose_output_path(open_folder(folder.path()).get(), folder.path() / "n", false);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().code, engine_client::AgentErrorCode::file_io);
    EXPECT_FALSE(choose_output_path(open_folder("/").get(), "/", false).ok());
    EXPECT_EQ(temp_path_for("/x/y (2).pdf"), fs::path("/x/y (2).pdf.part"));
    EXPECT_EQ(file_name_of(fs::path("/x/bad\xff name")), "bad\xEF\xBF\xBD name");
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes this process's file systems look like those without unnamed files (vfat, exFAT, many
// network file systems): every open that asks for one fails as there. It cannot be undone, so
// only a child process takes it.
bool deny_unnamed_files() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
    constexpr std::uint32_t kUnnamed = O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        // The flags' low half (the arguments are stored little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `body` as it runs where the file system has no unnamed files: in a child, with what the
// body found wrong as the report.
std::string without_unnamed_files(const std::function<std::string()>& body) {
    return test::run_in_child([&]() -> std::string {
        if (!deny_unnamed_files()) return "could not deny unnamed files";
        return body();
    });
}

TEST(TempOutput, WrittenUnnamedThenNamedWholeWithTheUsualMode) {
    test::TempFolder folder;
    const fs::path target = folder.path() / "out.bin";
    auto output = create_beside(target);
    ASSERT_TRUE(output.ok());
    // Nothing in the folder names it while it is partial, and only its owner could read it.
    EXPECT_TRUE(output->path().empty());
    EXPECT_TRUE(names_in(folder.path()).empty());
    struct stat partial {};
    ASSERT_EQ(::fstat(output->fd(), &partial), 0);
    EXPECT_EQ(partial.st_mode & 0777, 0600U);
    ASSERT_TRUE(set_output_length(*output, 6).ok());
    ASSERT_TRUE(write_all_to_file(*output, bytes_of("abcdef")).ok());
    EXPECT_TRUE(names_in(folder.path()).empty());
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(finish_temp_output(std::move(*output)).ok());
    ::umask(mask);
    EXPECT_EQ(read_all(target), "abcdef");
    struct stat whole {};
    ASSERT_EQ(::stat(target.c_str(), &whole), 0);
    EXPECT_EQ(whole.st_mode & 0777, 0640U);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out.bin"});
}

// Whole, the output is readable by no one the input left out, unnamed or under ".part" alike: its
// owner (who read the input) keeps the usual bits, its group gets the input's group bits only when
// it is the input's group, and others get no more than the input gave them.
TEST(TempOutput, WholeItIsReadableByNoMoreThanItsInput) {
    const gid_t own = ::getegid();
    struct Case {
        mode_t input;
        gid_t group;
        mode_t umask;
        mode_t expected;
    };
    const std::vector<Case> cases{
        {0644, own, 022, 0644}, {0600, own, 022, 0600},     {0640, own, 022, 0640},
        {0604, own, 022, 0604}, {0400, own, 022, 0600},     {0666, own, 022, 0644},
        {0666, own, 077, 0600}, {0640, own + 1, 022, 0600}, {0664, own + 1, 002, 0604},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            const auto body = [&]() -> std::string {
                test::TempFolder folder;
                const fs::path target = folder.path() / "out.bin";
                struct stat input {};
                input.st_mode = S_IFREG | c.input;
                input.st_gid = c.group;
                auto output = create_beside(target, access_of(input));
                if (!output) return "not made";
                const mode_t mask = ::umask(c.umask);
                const bool finished = finish_temp_output(std::move(*output)).ok();
                ::umask(mask);
                struct stat whole {};
                if (!finished || ::stat(target.c_str(), &whole) != 0) return "not finished";
                std::ostringstream mode;
                mode << std::oct << (whole.st_mode & 07777);
                return (whole.st_mode & 07777) == c.expected ? "" : "mode " + mode.str();
            };
            EXPECT_EQ(unnamed ? body() : without_unnamed_files(body), "")
                << std::oct << c.input << " " << (c.group == own ? "own" : "other")
                << " group, umask " << c.umask << (unnamed ? "" : ", .part");
        }
    }
}

// A folder whose owner gave another account all access to every new file in it (a default ACL):
// whole, the output of a 0640 input names no one, and that account cannot read it, unnamed or
// under ".part" alike.
TEST(TempOutput, AFoldersDefaultAclGivesNoOneWhomTheInputLeftOut) {
    const std::string other =
        std::to_string(test::running_as_root() ? test::kNobodyUid : uid_t{12345});
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : ".part");
        test::TempFolder folder;
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        ASSERT_TRUE(test::set_acl(folder.path().string(),
                                  ("u::rwx,u:" + other + ":rwx,g::r-x,m::rwx,o::r-x").c_str(),
                                  ACL_TYPE_DEFAULT));
        const fs::path target = folder.path() / "out.bin";
        const auto body = [&]() -> std::string {
            struct stat input {};
            input.st_mode = S_IFREG | 0640;
            input.st_uid = ::geteuid();
            input.st_gid = ::getegid();
            auto output = create_beside(target, access_of(input));
            if (!output) return "not made";
            static_cast<void>(write_all_to_file(*output, bytes_of("the decrypted text")));
            if (!finish_temp_output(std::move(*output))) return "not finished";
            struct stat whole {};
            if (::stat(target.c_str(), &whole) != 0 || (whole.st_mode & 07777) != 0640) {
                return "not 0640";
            }
            return acl_extended_file(target.c_str()) == 0 ? "" : "it names someone";
        };
        EXPECT_EQ(unnamed ? body() : without_unnamed_files(body), "");
        if (test::running_as_root()) {
            EXPECT_EQ(test::run_as_other_account(
                          [&] { return std::ifstream(target).is_open() ? "it can read it" : ""; }),
                      "");
        }
    }
}

TEST(TempOutput, NeverReplacesAndEveryFailureLeavesNothing) {
    test::TempFolder folder;
    const fs::path target = folder.path() / "out.bin";
    // Whatever takes the name meanwhile, a link too, is kept as it is and the output goes.
    struct Taker {
        std::string what;
        std::function<void()> take;
        std::function<bool()> kept;
    };
    const std::vector<Taker> takers = {
        {"a file", [&] { touch(target, "made meanwhile"); },
         [&] { return read_all(target) == "made meanwhile"; }},
        {"a link", [&] { fs::create_symlink(folder.path() / "elsewhere", target); },
         [&] { return fs::is_symlink(target) && !fs::exists(folder.path() / "elsewhere"); }},
    };
    for (const Taker& taker : takers) {
        auto output = create_beside(target);
        ASSERT_TRUE(output.ok()) << taker.what;
        ASSERT_TRUE(write_all_to_file(*output, bytes_of("mine")).ok());
        taker.take();
        auto finished = finish_temp_output(std::move(*output));
        ASSERT_FALSE(finished.ok()) << taker.what;
        EXPECT_EQ(finished.error().code, engine_client::AgentErrorCode::file_io);
        EXPECT_TRUE(taker.kept()) << taker.what;
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out.bin"}) << taker.what;
        fs::remove(target);
    }
    // Released unfinished: gone, and nothing ever had its name.
    {
        auto dropped = create_beside(target);
        ASSERT_TRUE(dropped.ok());
        ASSERT_TRUE(write_all_to_file(*dropped, bytes_of("mine")).ok());
    }
    EXPECT_TRUE(names_in(folder.path()).empty());
    // A ".part" someone else left beside the target is no concern of an unnamed output's.
    touch(temp_path_for(target), "theirs");
    auto output = create_beside(target);
    ASSERT_TRUE(output.ok());
    ASSERT_TRUE(finish_temp_output(std::move(*output)).ok());
    EXPECT_EQ(read_all(temp_path_for(target)), "theirs");
    // No folder to write in.
    EXPECT_FALSE(create_beside(folder.path() / "missing" / "out.bin").ok());
}

TEST(TempOutput, WithoutUnnamedFilesAPartFileStandsInAndNeverReplaces) {
    test::TempFolder folder;
    const fs::path target = folder.path() / "out.bin";
    const fs::path part = temp_path_for(target);
    EXPECT_EQ(
        without_unnamed_files([&]() -> std::string {
            std::string wrong;
            const auto names = [&] {
                std::string all;
                for (const auto& name : names_in(folder.path())) all += name + " ";
                return all;
            };
            // Written under ".part", private while partial, then moved with the usual mode.
            auto output = create_beside(target);
            if (!output) return std::string("no output");
            if (output->path() != part) wrong += "written at " + output->path().string() + "\n";
            struct stat partial {};
            if (::lstat(part.c_str(), &partial) != 0 || (partial.st_mode & 0777) != 0600) {
                wrong += "no private .part\n";
            }
            static_cast<void>(write_all_to_file(*output, bytes_of("abcdef")));
            const mode_t mask = ::umask(027);
            if (!finish_temp_output(std::move(*output))) wrong += "not finished\n";
            ::umask(mask);
            struct stat whole {};
            if (read_all(target) != "abcdef" || ::stat(target.c_str(), &whole) != 0 ||
                (whole.st_mode & 0777) != 0640) {
                wrong += "not moved whole with the usual mode\n";
            }
            if (names() != "out.bin ") wrong += "left " + names() + "\n";
            fs::remove(target);

            // Something already at the ".part" name, a link too: refused, left as it was.
            touch(part, "theirs");
            if (create_beside(target) || read_all(part) != "theirs") {
                wrong += "a .part in the way was not refused\n";
            }
            fs::remove(part);
            fs::create_symlink(folder.path() / "elsewhere", part);
            if (create_beside(target) || fs::exists(folder.path() / "elsewhere")) {
                wrong += "a link at the .part was followed\n";
            }
            fs::remove(part);

            // A target made meanwhile by another program: kept, and the ".part" goes.
            output = create_beside(target);
            if (!output) return wrong + "no output\n";
            touch(target, "made meanwhile");
            if (finish_temp_output(std::move(*output)) || read_all(target) != "made meanwhile") {
                wrong += "the target made meanwhile was not kept\n";
            }
            if (names() != "out.bin ") wrong += "left " + names() + "\n";
            fs::remove(target);

            // Released unfinished: gone.
            {
                auto dropped = create_beside(target);
                if (!dropped) return wrong + "no output\n";
            }
            if (!names().empty()) wrong += "left " + names() + "\n";
            return wrong;
        }),
        "");
}

// Another account that may write the output's folder (no sticky bit) acts while the output is
// written: it finds nothing to take where the file system has unnamed files; where it has none and
// the ".part" is moved away or swapped, the run fails, the moved file stays its owner's alone and
// holds nothing, and no file of the other account's is moved to the target or deleted.
TEST(TempOutput, AnotherAccountCannotTakeTheOutputWhileItIsWritten) {
    test::TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0711), 0);
    const fs::path shared = folder.path() / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const fs::path target = shared / "plain.txt";
    const fs::path part = temp_path_for(target);
    const fs::path taken = shared / "taken";
    const std::string secret = "the decrypted text, first half;the second half";

    // Unnamed: there is nothing in the folder to move.
    auto output = create_beside(target);
    ASSERT_TRUE(output.ok());
    ASSERT_TRUE(write_all_to_file(*output, bytes_of(secret.substr(0, 31))).ok());
    EXPECT_EQ(test::run_as_other_account([&] {
                  std::string found;
                  for (const auto& name : names_in(shared)) found += name + " ";
                  return found;
              }),
              "");
    ASSERT_TRUE(write_all_to_file(*output, bytes_of(secret.substr(31))).ok());
    ASSERT_TRUE(finish_temp_output(std::move(*output)).ok());
    EXPECT_EQ(read_all(target), secret);
    fs::remove(target);

    // Each leaves the run's file at `taken`.
    struct Act {
        std::string what;
        std::function<std::string()> act;  // as the other account; its report
    };
    const std::vector<Act> acts = {
        {"moved away",
         [&]() -> std::string {
             return ::rename(part.c_str(), taken.c_str()) == 0 ? "" : "no rename";
         }},
        {"moved away, a file of its own in its place",
         [&]() -> std::string {
             if (::rename(part.c_str(), taken.c_str()) != 0) return "no rename";
             std::ofstream(part) << "theirs";
             return "";
         }},
        {"moved away, a link in its place",
         [&]() -> std::string {
             if (::rename(part.c_str(), taken.c_str()) != 0) return "no rename";
             return ::symlink((shared / "elsewhere").c_str(), part.c_str()) == 0 ? "" : "no link";
         }},
    };
    for (const Act& act : acts) {
        EXPECT_EQ(
            without_unnamed_files([&]() -> std::string {
                auto written = create_beside(target);
                if (!written || written->path() != part) return "no .part output";
                static_cast<void>(write_all_to_file(*written, bytes_of(secret.substr(0, 31))));
                std::string wrong = test::run_as_other_account(act.act);
                static_cast<void>(write_all_to_file(*written, bytes_of(secret.substr(31))));
                auto finished = finish_temp_output(std::move(*written));
                if (finished || finished.error().code != engine_client::AgentErrorCode::file_io)
                    wrong += "finished\n";
                return wrong;
            }),
            "")
            << act.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << act.what;
        struct stat moved {};
        ASSERT_EQ(::lstat(taken.c_str(), &moved), 0) << act.what;
        EXPECT_EQ(moved.st_mode & 0777, 0600U) << act.what;
        EXPECT_EQ(moved.st_size, 0) << act.what << ": what was written stays in it";
        if (test::running_as_root()) {
            EXPECT_EQ(test::run_as_other_account(
                          [&] { return std::ifstream(taken).is_open() ? "it can read it" : ""; }),
                      "")
                << act.what;
        }
        if (act.what.find("file of its own") != std::string::npos) {
            EXPECT_EQ(read_all(part), "theirs") << act.what;
        }
        fs::remove(taken);
        fs::remove(part);
    }
}

TEST(TempOutput, AWriteBeyondTheFileSizeLimitIsFileIo) {
    test::TempFolder folder;
    const fs::path target = folder.path() / "big";
    // In a child: the limit and the ignored signal stay out of the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto output = create_beside(target);
        if (!output) ::_exit(2);
        std::vector<std::uint8_t> bytes(8192, 7);
        auto written = write_all_to_file(*output, bytes);
        if (written || written.error().code != engine_client::AgentErrorCode::file_io) ::_exit(3);
        output->release();
        ::_exit(names_in(folder.path()).empty() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmir::agent::file
