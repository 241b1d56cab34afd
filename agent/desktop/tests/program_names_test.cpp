/*
 * Starts real processes and writes real desktop entries in a temporary folder, then checks the
 * names the agent derives from them. A copied sleep binary under a chosen file name gives a live
 * pid whose name is known in advance. Two table tests run the rules for block list names and for
 * display names on plain strings, without a process. The last test joins both halves: it sets up
 * the environment and the entries first, since lookups depend on them, then asks by program name
 * and finally by pid.
 */
#include "desktop/program_names.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velmir::desktop {
namespace {

namespace fs = std::filesystem;

// A copy of sleep under another file name, running until the object ends.
class RenamedProgram {
  public:
    explicit RenamedProgram(const fs::path& path) : path_(path) {
        fs::copy_file("/bin/sleep", path_, fs::copy_options::overwrite_existing);
        pid_ = fork();
        if (pid_ == 0) {
            execl(path_.c_str(), path_.c_str(), "30", static_cast<char*>(nullptr));
            // Reached only when exec fails; _exit ends the child without running the test
            // program's exit handlers a second time.
            _exit(127);
        }
        // Until exec is done the child still runs this program.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The wait gives up after 5 s without failing, so a copy that never started shows up in
        // the expectations of the test that uses it.
        while (program_name_of(pid_) != path_.filename().string() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~RenamedProgram() {
        kill(pid_, SIGKILL);
        // Reaps the killed child, so that no zombie keeps its pid.
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    fs::path path_;
    pid_t pid_;
};

class ProgramNames : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char folder[] = "/tmp/velmir-names-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(ProgramNames, AProgramIsNamedByTheFileItRunsFromEvenOnceThatIsGone) {
    RenamedProgram program(dir_ / "My Tool (x) 2");
    EXPECT_EQ(program_name_of(program.pid()), "My Tool (x) 2");
    // Replaced by an update while it runs: the kernel marks the path, the name stays.
    fs::remove(dir_ / "My Tool (x) 2");
    // On Linux the link to a removed executable ends in " (deleted)", which must not show up in
    // the name.
    EXPECT_EQ(program_name_of(program.pid()), "My Tool (x) 2");

    EXPECT_EQ(program_name_of(0), std::nullopt);
    EXPECT_EQ(program_name_of(-1), std::nullopt);
    EXPECT_EQ(program_name_of(program.pid() + 1000000), std::nullopt);
}

// A name that breaks a rule is refused, not repaired: 81 bytes give nothing instead of the first
// 80. A tab at the end is trimmed, but one inside refuses the name.
TEST(ProgramNameRules, BlockListNamesAreTrimmedPrintableAsciiOfEightyBytesAtMost) {
    const struct {
        std::string name;
        std::optional<std::string> kept;
    } cases[] = {
        {"firefox-esr", "firefox-esr"},
        {"  Thunderbird \t", "Thunderbird"},  // trimmed, letter case kept
        {"My Tool (x) 2", "My Tool (x) 2"},
        {"notepad.exe", "notepad.exe"},  // no special meaning for ".exe"
        {"a", "a"},
        {std::string(80, 'n'), std::string(80, 'n')},
        {std::string(81, 'n'), std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"bin/tool", std::nullopt},
        {"say\"hi", std::nullopt},
        {"back\\slash", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {"tab\tinside", std::nullopt},
        {"del\x7F", std::nullopt},
        {"a+b~c{d}", "a+b~c{d}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_program_name(c.name), c.kept) << ::testing::PrintToString(c.name);
    }
}

// A name over the limit keeps 39 characters and gets an ellipsis (the bytes E2 80 A6), forty in
// all. Control characters go before the count: 20 letters and 40 zero bytes stay 20 letters,
// without an ellipsis. A byte that is not valid UTF-8 becomes the replacement character.
TEST(ProgramNameRules, DisplayNamesLoseControlCharactersAndStopAtFortyCharacters) {
    const std::string forty(40, 'd');
    const struct {
        std::string name;
        std::optional<std::string> shown;
    } cases[] = {
        {"Text Editor", "Text Editor"},
        {"  Text\x01 Editor\x7F ", "Text Editor"},
        {"\xC2\x85Mail\xC2\x9F", "Mail"},  // C1 controls
        {forty, forty},
        {forty + "e", std::string(39, 'd') + "\xE2\x80\xA6"},
        {std::string(45, 'x'), std::string(39, 'x') + "\xE2\x80\xA6"},
        {std::string(20, 'a') + std::string(40, '\0'), std::string(20, 'a')},
        // Characters, not bytes, are counted.
        {"\xC3\xA9" + std::string(44, 'e'), "\xC3\xA9" + std::string(38, 'e') + "\xE2\x80\xA6"},
        {"    ", std::nullopt},
        {"\x01\x02", std::nullopt},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_display_name(c.name), c.shown) << ::testing::PrintToString(c.name);
    }
}

TEST_F(ProgramNames, TheDisplayNameComesFromTheDesktopEntryThatRunsTheProgram) {
    const fs::path applications = dir_ / "applications";
    const fs::path bin = dir_ / "bin";
    fs::create_directories(applications);
    fs::create_directories(bin);
    // Entries of programs that are not installed are not listed: these are.
    for (const char* program :
         {"velmir-fake-editor", "velmir-twin", "velmir-tried", "velmir-long"}) {
        fs::copy_file("/bin/true", bin / program);
    }
    // The system folders stay in the path so that env, which one entry below starts with, is still
    // found.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    const auto entry = [&](const std::string& file, const std::string& lines) {
        // The temporary stream closes at the end of the statement, so each entry is complete on
        // disk before any lookup.
        std::ofstream(applications / file) << "[Desktop Entry]\nType=Application\n" << lines;
    };
    entry("editor.desktop",
          "Name=Velmir Fake Editor\nExec=" + (bin / "velmir-fake-editor").string() + " --new %U\n");
    // Both this entry and the next run velmir-twin; the one marked NoDisplay must not supply the
    // name.
    entry("hidden.desktop", "Name=Hidden Twin\nNoDisplay=true\nExec=velmir-twin\n");
    entry("shown.desktop", "Name=Shown Twin\nExec=velmir-twin %F\n");
    // Exec starts with env here, so TryExec is what ties the entry to the program.
    entry("tryexec.desktop",
          "Name=Found By TryExec\nTryExec=velmir-tried\nExec=env A=1 velmir-tried\n");
    entry("long.desktop", "Name=" + std::string(50, 'L') + "\nExec=velmir-long\n");
    // Entries only from this folder (GIO reads these once, at its first use in the process).
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // A folder that does not exist keeps the machine's own entries out of the results.
    setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);

    const struct {
        std::string program;
        std::string shown;
    } cases[] = {
        {"velmir-fake-editor", "Velmir Fake Editor"},
        {"velmir-twin", "Shown Twin"},
        {"velmir-tried", "Found By TryExec"},
        {"velmir-long", std::string(39, 'L') + "\xE2\x80\xA6"},
        {"velmir-unlisted", "velmir-unlisted"},
    };
    // A program without an entry is shown under its own file name, as the last case expects.
    for (const auto& c : cases) {
        EXPECT_EQ(display_name_of_program(c.program), c.shown) << c.program;
    }

    // This copy lies outside the bin folder that the entry's Exec line points to, so the match
    // rests on the file name, not the full path.
    RenamedProgram program(dir_ / "velmir-fake-editor");
    EXPECT_EQ(program_display_name(program.pid()), "Velmir Fake Editor");
    EXPECT_EQ(program_display_name(0), std::nullopt);
}

}  // namespace
}  // namespace velmir::desktop
