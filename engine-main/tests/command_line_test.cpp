// The program's command line, run through the real program: the usage text, every usage error
// with its exit code, and the order in which the steps decide.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_program.hpp"

namespace velmir::test {
namespace {

std::string usage() {
    std::ifstream file(VELMIR_SOURCE_DIR "/engine-main/tests/data/usage.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Usage, HelpPrintsTheUsageTextByteForByte) {
    const std::string text = usage();
    ASSERT_EQ(text.size(), 1514u);
    EngineCopy copy;
    // help ends the reading at once, before any later argument is judged, and needs no settings.
    copy.write_file(".env", "NOT_A_KEY=1\n");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"help"},
          {"-h"},
          {"--help"},
          {"frobnicate", "--help"},
          {"status", "-h", "--bogus"},
          {"--data-dir=x", "--help", "status", "help"}}) {
        const RunResult run = run_engine(copy, arguments);
        EXPECT_EQ(run.exit_code, 0) << arguments[0];
        EXPECT_EQ(run.out, text) << arguments[0];
        EXPECT_EQ(run.err, "") << arguments[0];
    }
}

TEST(Usage, EachUsageErrorRepeatsTheUsageTextAndExits2) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "a command is required"},
        {{"--yes"}, "a command is required"},
        {{"Status"}, "unknown command"},
        {{"frobnicate"}, "unknown command"},
        {{""}, "unknown command"},
        {{"--bogus", "--help"}, "unknown or misplaced option"},
        {{"-"}, "unknown or misplaced option"},
        {{"-x", "status"}, "unknown or misplaced option"},
        {{"--data-dir:x", "status"}, "unknown or misplaced option"},
        {{"--yes=1", "reset"}, "unknown or misplaced option"},
        {{"status", "--yes"}, "unknown or misplaced option"},
        {{"reset", "--yes", "--dev"}, "unknown or misplaced option"},
        {{"serve", "-y"}, "unknown or misplaced option"},
        {{"config", "--dev"}, "unknown or misplaced option"},
        {{"status", "--data-dir"}, "an option is missing its value"},
        {{"--suite"}, "an option is missing its value"},
        {{"--custody", "auto", "--env-file"}, "an option is missing its value"},
        {{"status", "help"}, "too many arguments"},
        {{"status", "extra", "--help"}, "too many arguments"},
        {{"init", "init"}, "too many arguments"},
    };
    EngineCopy copy;
    const std::string text = usage();
    for (const auto& c : cases) {
        const RunResult run = run_engine(copy, c.arguments, table_environment());
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(run.exit_code, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(run.err, "error: " + c.message + "\n\n" + text) << shown;
    }
}

TEST(CommandLine, AnArgumentThatIsNotUtf8IsRefusedBeforeAnythingElse) {
    EngineCopy copy;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"status", "\xFF"},
                                                      {"--data-dir", "/tmp/\xC0\x80", "help"},
                                                      {"\xED\xA0\x80"},
                                                      {"--help", "\xE2\x82"}}) {
        const RunResult run = run_engine(copy, arguments);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error: arguments must be valid UTF-8\n");
    }
}

// An option's value is the next argument whatever it looks like, "=" forms may be empty, and a
// later value replaces an earlier one.
TEST(CommandLine, OptionValuesAreTakenAsGiven) {
    EngineCopy copy;
    auto config_line = [&](const std::vector<std::string>& arguments, const std::string& label) {
        const RunResult run = run_engine(copy, arguments);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const auto at = run.out.find(label);
        return at == std::string::npos ? std::string("(missing)")
                                       : run.out.substr(at, run.out.find('\n', at) - at);
    };
    EXPECT_EQ(config_line({"--data-dir", "--help", "config"}, "data folder:"),
              "data folder: --help");
    EXPECT_EQ(config_line({"config", "--data-dir=/srv/a=b"}, "data folder:"),
              "data folder: /srv/a=b");
    EXPECT_EQ(config_line({"--suite=ML-KEM-768", "--suite", "ML-KEM-1024", "config"}, "suite:"),
              "suite:       ML-KEM-1024");
    EXPECT_EQ(config_line({"--suite", "ML-KEM-1024", "config", "--suite=ML-KEM-768"}, "suite:"),
              "suite:       ML-KEM-768");
    EXPECT_EQ(config_line({"--custody", "os_store", "config"}, "custody:"), "custody:     dpapi");

    const RunResult empty = run_engine(copy, {"--data-dir=", "config"});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.err,
              std::string(kDevelopmentWarning) + "error: the data folder must not be empty\n");
}

TEST(CommandLine, ResetWithoutYesIsRefusedAfterTheSettings) {
    EngineCopy copy;
    const RunResult no_yes = run_engine(copy, {"reset"});
    EXPECT_EQ(no_yes.exit_code, 2);
    EXPECT_EQ(no_yes.out, "");
    EXPECT_EQ(no_yes.err,
              std::string(kDevelopmentWarning) +
                  "error: reset replaces the device identity with a new one; run it again with "
                  "--yes\n");

    copy.write_file(".env", "VELMIR_SUITE=ML-KEM-768\n");
    const RunResult bad_settings = run_engine(copy, {"reset"});
    EXPECT_EQ(bad_settings.exit_code, 2);
    EXPECT_EQ(bad_settings.err, std::string(kDevelopmentWarning) +
                                    "error: unknown key in the settings file (line 1)\n");
}

TEST(Version, PrintsTheVersionAndTheCryptoModule) {
    EngineCopy copy;
    // Neither the crypto module nor the settings are looked at first.
    copy.write_file(".env", "garbage\n");
    for (const char* word : {"version", "-V", "--version"}) {
        const RunResult run = run_engine(copy, {word});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with("velmir-engine 0.3.2\ncrypto module: OpenSSL ")) << run.out;
        EXPECT_TRUE(run.out.ends_with(" + PQClean ML-KEM | fips mode: false | certificate: none\n"))
            << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
    }
}

}  // namespace
}  // namespace velmir::test
