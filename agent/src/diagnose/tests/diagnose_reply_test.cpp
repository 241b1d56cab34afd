// The whole diagnosis: an engine double for the engine's answers, the stand-in service manager on
// a private bus, a folder of the test's own as the agent's, a journal file read by the real
// reader, and readers that fail or never end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnose/diagnose_job.hpp"
#include "diagnose_fixtures.hpp"
#include "scripted_engine.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::diagnose {
namespace {

using namespace std::chrono_literals;
using test::EngineAction;
using test::ScriptedEngine;
using ReplyJson = nlohmann::ordered_json;

// Items come back in the order ordered_json stores them, so comparing this list checks the order
// of the fields as well as their presence.
std::vector<std::string> keys_of(const ReplyJson& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The same six keys, in this order, are expected from failed diagnoses too: a part that could not
// be had is null or an empty list, never a missing key.
const std::vector<std::string> kReplyKeys = {"engine",  "engine_error",  "state",
                                             "service", "missing_files", "events"};

// Each test gets a fresh fixture, so its folder, manager and journal are its own. Nothing listens
// on the engine's socket until a test creates a ScriptedEngine, so a test without one sees a
// stopped engine.
class Diagnosis : public ::testing::Test {
  protected:
    Diagnosis() : manager_(folder_.path().string()) {
        config_.socket_path = folder_.join("engine.sock");
        // The account also decides which journal records count as the engine's. Neither record
        // below has a _SYSTEMD_UNIT, so only _UID can tell them apart: 6010 is shown and 6011 is
        // not.
        config_.owner_uid = ::geteuid();
        config_.connect_timeout = 400ms;
        config_.io_timeout = 400ms;
        manager_.set_unit("loaded", "active");
        // The folder must exist first: an ofstream that cannot open its file reports nothing here,
        // and the files would later be listed as missing.
        std::filesystem::create_directory(program_folder_);
        // With these three present, velmir-host and com.velmir.host.json are what every
        // non-development test expects in missing_files.
        for (const char* name : {"velmir-engine", ".env", "velmir-agent.env"}) {
            std::ofstream(program_folder_ + "/" + name) << "x";
        }
        journal_ = folder_.join("engine.journal");
        // The engine's record by its account (the engine client's owner), and one that another
        // account wrote under the engine's name.
        test::write_journal(journal_, {{1765700000000000,
                                        {{"SYSLOG_IDENTIFIER", "VelmirEngine"},
                                         {"_UID", std::to_string(::geteuid())},
                                         {"VELMIR_EVENT_ID", "6010"},
                                         {"PRIORITY", "3"},
                                         {"MESSAGE", "could not open the key store"}}},
                                       {1765700001000000,
                                        {{"SYSLOG_IDENTIFIER", "VelmirEngine"},
                                         {"_UID", std::to_string(::geteuid() + 1)},
                                         {"VELMIR_EVENT_ID", "6011"},
                                         {"PRIORITY", "3"},
                                         {"MESSAGE", "forged"}}}});
    }

    // Each call builds a new value that a test may change freely, but its engine pointer leads to
    // the fixture's config_, so it must not outlive the fixture.
    DiagnoseSources sources() const {
        DiagnoseSources sources;
        sources.engine = &config_;
        sources.program_folder = program_folder_;
        sources.events.journal_file = journal_;
        return sources;
    }

    // The one event expected from the fixture's journal: 1765700000000000 microseconds is 08:13:20
    // on 2025-12-14, and priority 3 becomes "error".
    static std::string events_of_journal() {
        return R"([{"time":"2025-12-14T08:13:20.000000Z","level":"error","id":6010,"text":"could not open the key store"}])";
    }

    // Keep this member first. The initializers of manager_ and program_folder_ read it, and
    // members are built in declaration order and destroyed in reverse, so the folder outlasts the
    // manager using it.
    test::TempFolder folder_;
    test::StandInServiceManager manager_;
    ipc_pipe::EngineClientConfig config_;
    std::string program_folder_ = folder_.join("programs");
    std::string journal_;
};

TEST_F(Diagnosis, AnEngineThatAnswersGivesItsSelfCheckSortedAndItsState) {
    ScriptedEngine engine(config_.socket_path);
    // The replies stand in the order the diagnosis asks: the self-check first, then the status.
    // The self-check's keys are unsorted at both levels, so tpm, storage, b must come out as b,
    // storage, tpm, and z, a as a, z.
    engine.script(
        {EngineAction::reply(
             R"({"v":1,"id":"x","ok":true,"result":{"tpm":"absent","storage":"ok","b":{"z":1,"a":2}}})"),
         EngineAction::reply(
             R"({"v":1,"id":"x","ok":true,"result":{"state":"registered","device_id":"d"}})")});
    const ReplyJson reply = diagnose_reply(sources());
    EXPECT_EQ(keys_of(reply), kReplyKeys);
    // Comparing the whole text also proves that nothing extra slips in: the status answer's
    // device_id does not reach the reply.
    EXPECT_EQ(reply.dump(),
              R"({"engine":{"b":{"a":2,"z":1},"storage":"ok","tpm":"absent"},"engine_error":null,)"
              R"("state":"registered","service":"running",)"
              R"("missing_files":["velmir-host","com.velmir.host.json"],"events":)" +
                  events_of_journal() + "}");
    const auto requests = engine.requests();
    // This stops the test before the indexing below if a request is missing, and also rules out a
    // third one.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[0].find(R"("op":"diagnose","args":{})"), std::string::npos);
    EXPECT_NE(requests[1].find(R"("op":"get_status","args":{})"), std::string::npos);
}

// The two answers are judged separately. engine_error speaks for the self-check alone: in the
// rate_limited row the status fails with timeout, yet the error stays engine_unavailable and only
// the state turns null.
TEST_F(Diagnosis, EngineFailuresNameTheirCauseAndTheStateStillComes) {
    struct Case {
        std::string diagnose_reply;
        std::string status_reply;
        std::string engine_error;
        // A JSON value rather than a string, so that a row can expect null.
        ReplyJson state;
    };
    const std::string refused =
        R"({"v":1,"id":"x","ok":false,"error":{"code":"CODE","message":"m"}})";
    // Works on a copy, so the template stays whole for the next row. The search is case-sensitive
    // and passes over the "code" key: with("timeout") yields "code":"timeout".
    const auto with = [&](const std::string& code) {
        std::string text = refused;
        return text.replace(text.find("CODE"), 4, code);
    };
    const std::string status = R"({"v":1,"id":"x","ok":true,"result":{"state":"unregistered"}})";
    // bad_request becomes engine_outdated and timeout keeps its name; the other codes, an unknown
    // one and an unreadable answer all become engine_unavailable. The last two rows also have a
    // successful status whose state is a number or whose result is an array, and both give a null
    // state.
    const std::vector<Case> cases = {
        {with("bad_request"), status, "engine_outdated", "unregistered"},
        {with("timeout"), status, "timeout", "unregistered"},
        {with("internal"), status, "engine_unavailable", "unregistered"},
        {with("rate_limited"), with("timeout"), "engine_unavailable", nullptr},
        {with("no_such_code"), R"({"v":1,"id":"x","ok":true,"result":{"state":7}})",
         "engine_unavailable", nullptr},
        {"not json", R"({"v":1,"id":"x","ok":true,"result":["state"]})", "engine_unavailable",
         nullptr},
    };
    for (const Case& c : cases) {
        // Created inside the loop so that each row has its own script, and the previous engine is
        // gone before the same socket path is used again.
        ScriptedEngine engine(config_.socket_path);
        engine.script({EngineAction::reply(c.diagnose_reply), EngineAction::reply(c.status_reply)});
        const ReplyJson reply = diagnose_reply(sources());
        EXPECT_EQ(keys_of(reply), kReplyKeys);
        EXPECT_EQ(reply["engine"], nullptr) << c.diagnose_reply;
        EXPECT_EQ(reply["engine_error"], c.engine_error) << c.diagnose_reply;
        EXPECT_EQ(reply["state"], c.state) << c.status_reply;
        EXPECT_EQ(reply["service"], "running");
    }
}

TEST_F(Diagnosis, AStoppedEngineLeavesTheRestFilled) {
    // The manager's "failed" is shown as "stopped". It is set separately from the absent engine,
    // because the service state comes from the manager and not from the socket.
    manager_.set_unit("loaded", "failed");
    const ReplyJson reply = diagnose_reply(sources());
    EXPECT_EQ(reply.dump(),
              R"({"engine":null,"engine_error":"engine_unavailable","state":null,)"
              R"("service":"stopped","missing_files":["velmir-host","com.velmir.host.json"],)"
              R"("events":)" +
                  events_of_journal() + "}");
}

TEST_F(Diagnosis, AFailingReaderGivesNoEventsAndTheRestFilled) {
    const std::string program = folder_.join("reader");
    // The script runs the real reader first and then fails, so valid records were printed. The
    // empty list therefore shows that the exit code discards them, not that there was nothing to
    // read.
    test::write_script(program, "/usr/bin/journalctl \"$@\"; exit 1");
    DiagnoseSources failing = sources();
    failing.events.program = program;
    const ReplyJson reply = diagnose_reply(failing);
    EXPECT_EQ(reply["events"], ReplyJson::array());
    EXPECT_EQ(reply["service"], "running");
    EXPECT_EQ(reply["missing_files"].size(), 2U);
}

// Without a bound the diagnosis would wait for this reader for ever.
TEST_F(Diagnosis, AReaderThatNeverEndsCannotHoldTheDiagnosis) {
    const std::string program = folder_.join("reader");
    // exec replaces the shell with sleep, so the very process that was started never exits. The
    // records printed before it must not be shown either.
    test::write_script(program, "/usr/bin/journalctl \"$@\"; exec sleep 100000");
    DiagnoseSources hanging = sources();
    hanging.events.program = program;
    // Short enough to keep the test quick; the reader would otherwise sleep for 100000 seconds.
    hanging.events.limit = 300ms;
    manager_.set_unit("loaded", "activating");
    const ReplyJson reply = diagnose_reply(hanging);
    EXPECT_EQ(reply.dump(),
              R"({"engine":null,"engine_error":"engine_unavailable","state":null,)"
              R"("service":"starting","missing_files":["velmir-host","com.velmir.host.json"],)"
              R"("events":[]})");
}

// The fixture still has an active unit, two absent files and a readable journal, so "development"
// and the two empty lists show that the flag overrides all three sources.
TEST_F(Diagnosis, ADevelopmentEngineHasNoServiceFilesOrJournal) {
    const std::string marker = folder_.join("reader-ran");
    const std::string program = folder_.join("reader");
    test::write_script(program, "touch '" + marker + "'");
    DiagnoseSources development = sources();
    development.development = true;
    development.events.program = program;
    const ReplyJson reply = diagnose_reply(development);
    EXPECT_EQ(reply.dump(), R"({"engine":null,"engine_error":"engine_unavailable","state":null,)"
                            R"("service":"development","missing_files":[],"events":[]})");
    // An empty events list alone could also come from a reader that ran and printed nothing; the
    // absent marker shows that it was not started.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace velmir::agent::diagnose
