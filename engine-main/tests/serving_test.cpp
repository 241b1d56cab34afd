// serve and service through the real program: start, the records written, the reports to the
// service manager, and the stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "datagram_listener.hpp"
#include "engine_program.hpp"

namespace velmir::test {
namespace {

using namespace std::chrono_literals;

// On the console a record reads "<level> <id> <message>". Tests wait for this line before they
// send a signal, and compare it exactly afterwards.
constexpr std::string_view kStarted = "info 6000 engine started\n";
constexpr std::string_view kStopped = "info 6001 engine stopped\n";

// "<id> <priority> <message>" for each record, in order.
std::vector<std::string> journal_lines(DatagramListener& journal) {
    std::vector<std::string> lines;
    for (const auto& datagram : journal.received()) {
        auto f = journal_fields(datagram);
        // The identifier is checked on each record here rather than added to the line, so the
        // expected lists stay short. A record with id 6000, priority 6 and the message "engine
        // started" gives "6000 6 engine started".
        EXPECT_EQ(f["SYSLOG_IDENTIFIER"], "VelmirEngine");
        lines.push_back(f["VELMIR_EVENT_ID"] + " " + f["PRIORITY"] + " " + f["MESSAGE"]);
    }
    return lines;
}

// Holds what every run in a test shares: the engine copy, the account home, the options and the
// environment. Tests change the last two before starting an engine, since a run is given them at
// its start.
class Serving : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mount_namespaces_available()) {
            // Returns from this SetUp only. A derived SetUp that calls it goes on running and has
            // to check for the skip itself.
            GTEST_SKIP() << "no mount namespaces: the account's key store cannot be kept apart";
        }
        options_.account_home = home_.path().string();
        environment_ = base_environment();
        environment_["VELMIR_DATA_DIR"] = copy_.join("data/identity");
        environment_["VELMIR_API_BASE_URL"] = "https://gateway.example:8443";
    }

    // Uses the same environment and options as the engines started later, so they find this
    // identity in the same data folder and can open it with the same key store.
    RunResult init() { return run_engine(copy_, {"init"}, environment_, options_); }
    std::string identity_file() const { return copy_.join("data/identity/identity.sealed"); }

    EngineCopy copy_;
    TempFolder home_;
    RunOptions options_;
    Environment environment_;
};

TEST_F(Serving, ConsoleStopsCleanlyOnEachShutdownSignal) {
    // The identity is made once, for all three rounds. A stop must leave it usable, because the
    // next round expects no warning about it.
    ASSERT_EQ(init().exit_code, 0);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        EngineProcess engine(copy_, {"serve"}, environment_, options_);
        // Waiting for the start record makes sure the signal meets a serving engine rather than
        // one still starting, so both records can be expected.
        ASSERT_TRUE(engine.wait_for_error_text(kStarted)) << strsignal(number);
        engine.signal(number);
        // A second request finds the stop already under way and changes nothing.
        engine.signal(number);
        // The engine has ended before the next round starts another from the same copy, which
        // would otherwise find the socket taken.
        const RunResult run = engine.wait();
        EXPECT_EQ(run.exit_code, 0) << strsignal(number);
        EXPECT_EQ(run.out, "");
        // The exact text also shows that two signals led to a single stop record.
        EXPECT_EQ(run.err,
                  std::string(kDevelopmentWarning) + std::string(kStarted) + std::string(kStopped))
            << strsignal(number);
    }
}

TEST_F(Serving, ADevelopmentEngineAnswersARealClientAndStopsCleanly) {
    copy_.add_host();
    EngineProcess engine(copy_, {"serve", "--dev"}, environment_, options_);
    // Written once the socket listens.
    ASSERT_TRUE(engine.wait_for_error_text(kStarted));

    // The identity the engine made at start, as the local command reads it from the file.
    const RunResult status = run_engine(copy_, {"status"}, environment_, options_);
    // Stops the test here on failure, because the device id is cut out of this output next.
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const auto at = status.out.find("device id:   ");
    ASSERT_NE(at, std::string::npos) << status.out;
    // Skips the 13 characters of the label and takes the 47 of the id, "dvc_" and 43 more.
    const std::string device_id = status.out.substr(at + 13, 47);

    const std::string reply =
        host_exchange(copy_, R"({"v":1,"id":"req-0001","op":"get_status","args":{}})");
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix without scanning the rest of the reply.
    EXPECT_EQ(reply.rfind(R"({"v":1,"id":"req-0001","ok":true,"result":{)", 0), 0u) << reply;
    // Ties the two views together: the id a client hears from the running engine is the one the
    // local command read from the stored file.
    EXPECT_NE(reply.find(R"("device_id":")" + device_id + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("state":"unregistered")"), std::string::npos) << reply;

    engine.signal(SIGTERM);
    const RunResult run = engine.wait();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    // The identity record comes before the start record: by the time the engine reports that it
    // has started, the identity exists.
    EXPECT_EQ(run.err, std::string(kDevelopmentWarning) + "info 6002 device identity created\n" +
                           std::string(kStarted) + std::string(kStopped));
    // The socket goes with the engine; a client now hears that no engine runs.
    EXPECT_FALSE(std::filesystem::exists(copy_.folder() / "velmir-engine-v1.sock"));
    const std::string after =
        host_exchange(copy_, R"({"v":1,"id":"req-0002","op":"get_status","args":{}})");
    EXPECT_NE(after.find(R"("code":"engine_unavailable")"), std::string::npos) << after;
}

TEST_F(Serving, AClosedStandardErrorDisturbsNothing) {
    // With standard error closed there is no start record to wait for, so the test watches for the
    // socket file instead.
    options_.errors_closed = true;
    EngineProcess engine(copy_, {"serve"}, environment_, options_);
    // A development build serves its socket beside the program.
    const auto socket = copy_.folder() / "velmir-engine-v1.sock";
    ASSERT_TRUE(wait_for_file(socket, 30s));
    engine.signal(SIGTERM);
    const RunResult run = engine.wait();
    // A write to the closed stream must neither kill the process by a signal nor, as the next
    // check shows, turn into a failing exit code.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// Runs without init() and without --dev. Unlike development mode, plain serve starts with no
// identity and writes no 6002 record.
TEST_F(Serving, WithoutAnIdentityItServesAndCreatesNothing) {
    EngineProcess engine(copy_, {"serve"}, environment_, options_);
    ASSERT_TRUE(engine.wait_for_error_text(kStarted));
    engine.signal(SIGTERM);
    const RunResult run = engine.wait();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err,
              std::string(kDevelopmentWarning) + std::string(kStarted) + std::string(kStopped));
    // Looks at the parent of the identity folder, so even an empty folder left behind would fail.
    EXPECT_FALSE(std::filesystem::exists(copy_.join("data")));
}

// An identity left for a reset from the agent: a reset needs the engine serving.
TEST_F(Serving, AnIdentityLeftForAResetIsReportedAndServedAnyway) {
    // Each case spoils a good identity in its own way and must end the same. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointer.
    const struct {
        const char* name;
        void (*spoil)(const std::string& identity_file);
    } cases[] = {
        {"a damaged identity",
         [](const std::string& file) { std::filesystem::resize_file(file, 100); }},
        {"a folder open to its group",
         [](const std::string& file) {
             // The file stays whole here; only its folder changes. Read and enter rights for the
             // group are added to the mode, so 0700 becomes 0750.
             const auto folder = std::filesystem::path(file).parent_path();
             std::filesystem::permissions(
                 folder, std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
                 std::filesystem::perm_options::add);
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from nothing. Left in place, the identity spoiled by the first case
        // would make the init of the second one fail.
        std::filesystem::remove_all(copy_.join("data"));
        ASSERT_EQ(init().exit_code, 0) << c.name;
        c.spoil(identity_file());
        // Taken after the spoiling and before the start, so any later difference would come from
        // the engine.
        const auto size = std::filesystem::file_size(identity_file());
        const auto before = std::filesystem::last_write_time(identity_file());
        EngineProcess engine(copy_, {"serve"}, environment_, options_);
        ASSERT_TRUE(engine.wait_for_error_text(kStarted)) << c.name;
        engine.signal(SIGTERM);
        const RunResult run = engine.wait();
        EXPECT_EQ(run.exit_code, 0) << c.name;
        // The warning precedes the start record and does not prevent it: the engine goes on to
        // serve, and then stops with exit code 0.
        EXPECT_EQ(run.err, std::string(kDevelopmentWarning) +
                               "warn 6003 the device identity cannot be opened: reset it from the "
                               "agent\n" +
                               std::string(kStarted) + std::string(kStopped))
            << c.name;
        EXPECT_EQ(std::filesystem::file_size(identity_file()), size) << c.name;
        // An equal size alone would miss a rewrite of the same length; the time of the last write
        // shows that too.
        EXPECT_EQ(std::filesystem::last_write_time(identity_file()), before) << c.name;
    }
}

TEST_F(Serving, StartUpFailuresEndWithTheirMessageAndExit1) {
    // No gateway address.
    Environment no_gateway = environment_;
    // Erased from a copy, because the second half of the test needs the address to get past this
    // check.
    no_gateway.erase("VELMIR_API_BASE_URL");
    const RunResult run = run_engine(copy_, {"serve"}, no_gateway, options_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(kDevelopmentWarning) +
                           "error: no gateway address is set (VELMIR_API_BASE_URL)\n");

    // An identity path that is no file, in a private folder: the identity folder cannot be used.
    std::filesystem::create_directories(identity_file());
    // New folders get their mode from the umask, often 0755. Setting 0700 rules out the
    // open-folder case, which would only give a warning and let the engine serve.
    std::filesystem::permissions(std::filesystem::path(identity_file()).parent_path(),
                                 std::filesystem::perms::owner_all);
    const RunResult folder = run_engine(copy_, {"serve"}, environment_, options_);
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.err, std::string(kDevelopmentWarning) +
                              "error: the device identity folder cannot be used\n");
}

TEST_F(Serving, ASecondEngineFindsThePipeTaken) {
    EngineProcess first(copy_, {"serve"}, environment_, options_);
    ASSERT_TRUE(first.wait_for_error_text(kStarted));
    // Started from the same copy, so it wants the same socket path beside the program as the first
    // engine.
    const RunResult second = run_engine(copy_, {"serve"}, environment_, options_);
    EXPECT_EQ(second.exit_code, 1);
    // The same sentence appears twice: once as the record 6004 and once as the message that ends
    // the program.
    EXPECT_EQ(second.err,
              std::string(kDevelopmentWarning) +
                  "error 6004 the engine's pipe already exists: another engine, or a program "
                  "pretending to be one\n"
                  "error: the engine's pipe already exists: another engine, or a program "
                  "pretending to be one\n");
    first.signal(SIGTERM);
    // The refused engine must not have disturbed the first, which still stops cleanly.
    EXPECT_EQ(first.wait().exit_code, 0);
}

TEST_F(Serving, DevelopmentModeCreatesTheIdentityAndSkipsTheHardening) {
    EngineProcess engine(copy_, {"serve", "--dev"}, environment_, options_);
    ASSERT_TRUE(engine.wait_for_error_text(kStarted));
    // Read while the engine is running, since its /proc entry goes away once it has ended and been
    // waited for.
    std::ifstream status("/proc/" + std::to_string(engine.pid()) + "/status");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    // The flag is inherited across fork and exec, so this also needs a test process that was
    // itself started without it.
    EXPECT_NE(text.find("NoNewPrivs:\t0\n"), std::string::npos);
    engine.signal(SIGINT);
    const RunResult run = engine.wait();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, std::string(kDevelopmentWarning) + "info 6002 device identity created\n" +
                           std::string(kStarted) + std::string(kStopped));
    EXPECT_TRUE(std::filesystem::exists(identity_file()));
    // The identity made in development mode is an ordinary one: the local command opens it
    // afterwards.
    EXPECT_EQ(run_engine(copy_, {"status"}, environment_, options_).exit_code, 0);
}

TEST(ServiceCommand, OutsideTheServiceManagerItDoesNotStart) {
    EngineCopy copy;
    Environment environment = base_environment();
    // Set so that a missing gateway address cannot be what stops the start.
    environment["VELMIR_API_BASE_URL"] = "https://gateway.example";
    // An empty NOTIFY_SOCKET must count as not being started by the service manager, just like an
    // unset one.
    for (const bool empty_socket_name : {false, true}) {
        if (empty_socket_name) environment["NOTIFY_SOCKET"] = "";
        const RunResult run = run_engine(copy, {"service"}, environment);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(kDevelopmentWarning) +
                               "error: not started by the service manager: use \"serve\" in a "
                               "console\n");
    }
}

// The service manager and the journal are the test's own sockets.
class Service : public Serving {
  protected:
    void SetUp() override {
        Serving::SetUp();
        // A skip in the base SetUp has only returned from that function. Without this line the
        // sockets would still be set up for a test that will not run.
        if (IsSkipped()) return;
        std::filesystem::create_directory(sockets_.path() / "journal");
        notify_ = std::make_unique<DatagramListener>(sockets_.join("notify"));
        // The engine is given the folder, not the socket, so the listener has to be bound under
        // the name "socket" inside it. Both listeners are bound before any engine starts, so its
        // first message has somewhere to go.
        journal_ = std::make_unique<DatagramListener>(sockets_.join("journal/socket"));
        ASSERT_TRUE(notify_->bound() && journal_->bound());
        environment_["NOTIFY_SOCKET"] = notify_->path();
        options_.journal_folder = sockets_.join("journal");
    }

    bool wait_for_notifications(std::size_t count) { return notify_->wait_for(count, 30s); }

    // Declared before the listeners because members are destroyed in reverse order: the folder
    // outlives the sockets bound inside it.
    TempFolder sockets_;
    std::unique_ptr<DatagramListener> notify_;
    std::unique_ptr<DatagramListener> journal_;
};

TEST_F(Service, ReportsStartingRunningStoppingAndLogsToTheJournal) {
    ASSERT_EQ(init().exit_code, 0);
    EngineProcess engine(copy_, {"service"}, environment_, options_);
    // The second notification is READY=1, so the signals below reach an engine that has reported
    // itself running.
    ASSERT_TRUE(wait_for_notifications(2));
    engine.signal(SIGHUP);  // nothing to reload: ignored
    engine.signal(SIGTERM);
    const RunResult run = engine.wait();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    // The records went to the journal; only the development warning is still written to standard
    // error.
    EXPECT_EQ(run.err, kDevelopmentWarning);
    // The values are in microseconds: 30000000 asks the service manager for 30 seconds to start,
    // and 20000000 for 20 seconds to stop.
    EXPECT_EQ(notify_->received(),
              (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=30000000", "READY=1",
                                        "STOPPING=1\nEXTEND_TIMEOUT_USEC=20000000"}));
    // Priority 6 is the syslog level for information; the failures in the tests below use 3, for
    // errors. The ignored SIGHUP leaves no record.
    EXPECT_EQ(journal_lines(*journal_),
              (std::vector<std::string>{"6000 6 engine started", "6001 6 engine stopped"}));
}

TEST_F(Service, WithoutAJournalItServesAndLogsNothing) {
    // The folder exists but holds no socket, so the engine finds no journal to send to.
    std::filesystem::create_directory(sockets_.path() / "no-journal");
    options_.journal_folder = sockets_.join("no-journal");
    EngineProcess engine(copy_, {"service"}, environment_, options_);
    ASSERT_TRUE(wait_for_notifications(2));
    engine.signal(SIGTERM);
    const RunResult run = engine.wait();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, kDevelopmentWarning);
    // The same number of notifications as with a journal: starting, running and stopping are still
    // reported.
    EXPECT_EQ(notify_->received().size(), 3u);
    // The fixture's listener is still bound in its own folder, and nothing may arrive there.
    EXPECT_TRUE(journal_->received().empty());
}

TEST_F(Service, AFailedStartNeverReportsRunningAndExits1) {
    environment_.erase("VELMIR_API_BASE_URL");
    const RunResult run = run_engine(copy_, {"service"}, environment_, options_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kDevelopmentWarning);
    // Only the request for more start time was sent. READY=1 is missing, so the service manager
    // never takes the engine for running.
    EXPECT_EQ(notify_->received(), std::vector<std::string>{"EXTEND_TIMEOUT_USEC=30000000"});
    EXPECT_EQ(journal_lines(*journal_),
              std::vector<std::string>{"6005 3 no gateway address is set (VELMIR_API_BASE_URL)"});
}

TEST_F(Service, APipeTakenLeavesTwoErrorEvents) {
    Environment console = environment_;
    // Without the variable, the first engine has no link to the test's notify socket, and what
    // arrives there comes from the second one alone.
    console.erase("NOTIFY_SOCKET");
    EngineProcess first(copy_, {"serve"}, console, options_);
    ASSERT_TRUE(first.wait_for_error_text(kStarted));
    const RunResult run = run_engine(copy_, {"service"}, environment_, options_);
    EXPECT_EQ(run.exit_code, 1);
    const std::string taken =
        "the engine's pipe already exists: another engine, or a program pretending to be one";
    // Two events for one failure: 6004 is particular to the taken pipe, while 6005 carries the
    // reason the start failed, as it does for a missing gateway address.
    EXPECT_EQ(journal_lines(*journal_),
              (std::vector<std::string>{"6004 3 " + taken, "6005 3 " + taken}));
    EXPECT_EQ(notify_->received(), std::vector<std::string>{"EXTEND_TIMEOUT_USEC=30000000"});
    // The first engine has to hold the pipe until the second has given up, so it is stopped only
    // now.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait().exit_code, 0);
}

}  // namespace
}  // namespace velmir::test
