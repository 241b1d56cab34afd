// Output names and the ".part" file on a real file system: nothing existing is ever replaced and
// every failure leaves no ".part" behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "file/output_name.hpp"
#include "file/temp_output.hpp"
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

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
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
        auto chosen = choose_output_path(folder.path() / c.input, c.decrypt);
        ASSERT_TRUE(chosen.ok()) << c.input;
        EXPECT_EQ(*chosen, folder.path() / c.expected) << c.input;
    }
}

TEST(OutputName, ADanglingLinkTakesItsName) {
    test::TempFolder folder;
    touch(folder.path() / "a.txt");
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "a.txt.velmir");
    auto chosen = choose_output_path(folder.path() / "a.txt", false);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen->filename(), "a.txt (2).velmir");
}

TEST(OutputName, AllNamesTakenIsFileIo) {
    test::TempFolder folder;
    touch(folder.path() / "n");
    touch(folder.path() / "n.velmir");
    for (int i = 2; i <= 999; ++i) touch(folder.path() / ("n (" + std::to_string(i) + ").velmir"));
    auto chosen = choose_output_path(folder.path() / "n", false);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().code, "file_io");
    EXPECT_FALSE(choose_output_path("/", false).ok());
    EXPECT_EQ(temp_path_for("/x/y (2).pdf"), fs::path("/x/y (2).pdf.part"));
    EXPECT_EQ(file_name_of(fs::path("/x/bad\xff name")), "bad\xEF\xBF\xBD name");
}

TEST(TempOutput, WrittenWholeThenMovedWithTheUsualMode) {
    test::TempFolder folder;
    const fs::path target = folder.path() / "out.bin";
    auto output = create_temp_output(temp_path_for(target));
    ASSERT_TRUE(output.ok());
    struct stat partial {};
    ASSERT_EQ(::stat(temp_path_for(target).c_str(), &partial), 0);
    EXPECT_EQ(partial.st_mode & 0777, 0600U);
    ASSERT_TRUE(set_output_length(*output, 6).ok());
    const std::string bytes = "abcdef";
    ASSERT_TRUE(write_all_to_file(
                    *output, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})
                    .ok());
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(finish_temp_output(std::move(*output), target).ok());
    ::umask(mask);
    EXPECT_EQ(read_all(target), "abcdef");
    struct stat whole {};
    ASSERT_EQ(::stat(target.c_str(), &whole), 0);
    EXPECT_EQ(whole.st_mode & 0777, 0640U);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out.bin"});
}

TEST(TempOutput, NeverReplacesAndEveryFailureDeletesThePart) {
    test::TempFolder folder;
    const fs::path target = folder.path() / "out.bin";
    const fs::path part = temp_path_for(target);

    // Something already at the ".part" name, a link too: refused, left as it was.
    touch(part, "theirs");
    EXPECT_EQ(create_temp_output(part).error().code, "file_io");
    EXPECT_EQ(read_all(part), "theirs");
    fs::remove(part);
    fs::create_symlink(folder.path() / "elsewhere", part);
    EXPECT_FALSE(create_temp_output(part).ok());
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
    fs::remove(part);

    // A target made meanwhile by another program: kept, and the ".part" goes.
    auto output = create_temp_output(part);
    ASSERT_TRUE(output.ok());
    touch(target, "made meanwhile");
    auto finished = finish_temp_output(std::move(*output), target);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().code, "file_io");
    EXPECT_EQ(read_all(target), "made meanwhile");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out.bin"});

    // Released unfinished: gone.
    {
        auto dropped = create_temp_output(folder.path() / "other.part");
        ASSERT_TRUE(dropped.ok());
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out.bin"});
}

TEST(TempOutput, AWriteBeyondTheFileSizeLimitIsFileIo) {
    test::TempFolder folder;
    const fs::path part = folder.path() / "big.part";
    // In a child: the limit and the ignored signal stay out of the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto output = create_temp_output(part);
        if (!output) ::_exit(2);
        std::vector<std::uint8_t> bytes(8192, 7);
        auto written = write_all_to_file(*output, bytes);
        if (written || written.error().code != "file_io") ::_exit(3);
        output->release();
        ::_exit(fs::exists(part) ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmir::agent::file
