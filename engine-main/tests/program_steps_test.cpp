// The program's steps for both kinds of build: a release build refuses every command but help
// and version without the validated crypto module; a development build warns once and goes on.
#include <gtest/gtest.h>

#include "command_line.hpp"
#include "engine_main.hpp"

namespace velmir::engine_main {
namespace {

// Records what a run does besides returning its outcome: the texts written at once and the serving
// modes entered. The callbacks made below keep a reference to it, so it must outlive the
// run_program call they are passed to.
struct Calls {
    std::vector<std::string> warnings;
    std::vector<std::string> modes;
};

// Builds the inputs of a run from the two facts under test, the kind of build and the state of the
// module. Everything else is fixed, so the machine running the test cannot change a result.
ProgramInputs inputs(std::vector<std::string> arguments, bool development_build, bool validated,
                     Calls& calls) {
    ProgramInputs in;
    in.arguments = std::move(arguments);
    // Every variable reads as unset, whatever the test's own environment holds.
    in.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    in.crypto_module = engine::crypto_module_status_from(
        validated ? "AWS-LC FIPS 3.1.0" : "OpenSSL 3.0.19", validated);
    in.development_build = development_build;
    in.default_settings_file = std::nullopt;
    in.build_tls_pins = "";
    // These texts arrive during the run and are kept apart from the errors in the returned
    // outcome. The view is copied into a string, since it need not stay valid after the call.
    in.write_error_now = [&calls](std::string_view text) { calls.warnings.emplace_back(text); };
    return in;
}

// Stand in for the two serving modes, so no engine is started. They return different exit codes, 0
// and 1, which lets a test see that run_program passes on the outcome of the mode it called.
ServingModes modes(Calls& calls) {
    return {[&calls](const engine::EngineSettings&, bool development) {
                calls.modes.push_back(development ? "serve --dev" : "serve");
                return CommandOutcome{0, {}, {}};
            },
            [&calls](const engine::EngineSettings&) {
                calls.modes.push_back("service");
                return CommandOutcome{1, {}, {}};
            }};
}

constexpr std::string_view kRefused = "error: the crypto module is not a validated build\n";

TEST(ReleaseBuild, RefusesEveryCommandButHelpAndVersionWithoutTheValidatedModule) {
    // The last entry names an env file that does not exist. Expecting the same exit code 4 for it
    // places the module check ahead of any complaint about that file.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"config"},
                                                      {"status"},
                                                      {"init"},
                                                      {"reset", "--yes"},
                                                      {"reset"},
                                                      {"serve"},
                                                      {"serve", "--dev"},
                                                      {"service"},
                                                      {"--env-file", "/nonexistent", "config"}}) {
        // A fresh record for each command, so one that entered a mode or warned cannot be hidden
        // among the others.
        Calls calls;
        const CommandOutcome outcome =
            run_program(inputs(arguments, false, false, calls), modes(calls));
        EXPECT_EQ(outcome.exit_code, 4) << arguments[0];
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(outcome.errors, kRefused);
        // The refusal is only in the returned outcome: nothing is written early, and neither
        // serving mode is entered.
        EXPECT_TRUE(calls.warnings.empty() && calls.modes.empty());
    }
    Calls calls;
    EXPECT_EQ(run_program(inputs({"help"}, false, false, calls), modes(calls)).output,
              usage_text());
    const CommandOutcome version = run_program(inputs({"-V"}, false, false, calls), modes(calls));
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_NE(version.output.find("| fips mode: false | certificate: none\n"), std::string::npos);
    // A usage error is judged first.
    EXPECT_EQ(run_program(inputs({"config", "extra"}, false, false, calls), modes(calls)).exit_code,
              2);
    // The record is shared by the three runs above, so this covers help, version and the usage
    // error together.
    EXPECT_TRUE(calls.warnings.empty());
}

TEST(ReleaseBuild, RunsOnTheValidatedModuleWithoutAWarning) {
    Calls calls;
    // The same release build as in the refused cases; only the validated flag differs.
    const CommandOutcome config = run_program(inputs({"config"}, false, true, calls), modes(calls));
    EXPECT_EQ(config.exit_code, 0);
    EXPECT_EQ(config.errors, "");
    EXPECT_TRUE(calls.warnings.empty());
    const CommandOutcome version =
        run_program(inputs({"version"}, false, true, calls), modes(calls));
    EXPECT_NE(version.output.find("| fips mode: true | certificate: CMVP #5298\n"),
              std::string::npos);
}

TEST(DevelopmentBuild, WarnsOnceAndGoesOn) {
    Calls calls;
    const CommandOutcome config = run_program(inputs({"config"}, true, false, calls), modes(calls));
    EXPECT_EQ(config.exit_code, 0);
    // Comparing the whole vector proves the count as well as the text: a second warning would make
    // it longer.
    EXPECT_EQ(calls.warnings,
              std::vector<std::string>{"warning: the crypto module is not a validated build; a "
                                       "development build runs anyway\n"});
    // Three runs share this record: help and version stay quiet even without the validated module,
    // and config stays quiet once the module is validated.
    Calls quiet;
    run_program(inputs({"help"}, true, false, quiet), modes(quiet));
    run_program(inputs({"version"}, true, false, quiet), modes(quiet));
    run_program(inputs({"config"}, true, true, quiet), modes(quiet));
    EXPECT_TRUE(quiet.warnings.empty());
}

TEST(Program, TheServingCommandsGetTheirFlagsAndOutcomes) {
    // One record for all the runs, so the last check sees which modes were entered and in what
    // order.
    Calls calls;
    // The flag comes before the command here and must still reach the mode, which records "serve
    // --dev".
    EXPECT_EQ(run_program(inputs({"--dev", "serve"}, true, false, calls), modes(calls)).exit_code,
              0);
    EXPECT_EQ(run_program(inputs({"serve"}, true, false, calls), modes(calls)).exit_code, 0);
    // The 1 is the stub's own exit code, not a failure of run_program.
    EXPECT_EQ(run_program(inputs({"service"}, true, false, calls), modes(calls)).exit_code, 1);
    // Settings are checked before either mode runs.
    EXPECT_EQ(
        run_program(inputs({"--suite", "x", "serve"}, true, false, calls), modes(calls)).errors,
        "error: the suite must be ML-KEM-768 or ML-KEM-1024\n");
    // Three entries for four runs: the one with the suite "x" stopped before its mode was called.
    EXPECT_EQ(calls.modes, (std::vector<std::string>{"serve --dev", "serve", "service"}));
}

}  // namespace
}  // namespace velmir::engine_main
