// The engine's records read back by the real journal reader from a journal file made for the test,
// and the reader's bounds: started only by its absolute path, only a clean exit counts, and a
// reader that never ends is killed at the limit.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnose/engine_events.hpp"
#include "diagnose/helper_program.hpp"
#include "diagnose_fixtures.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::diagnose {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kBase = 1765700000000000;  // 2025-12-14T08:13:20Z

test::JournalRecord engine_record(std::uint64_t second, std::string id, std::string priority,
                                  std::string message) {
    test::JournalRecord record{
        kBase + second * 1'000'000,
        {{"SYSLOG_IDENTIFIER", "VelmirEngine"}, {"_SYSTEMD_UNIT", "velmir-engine.service"}}};
    if (!id.empty()) record.fields.emplace_back("VELMIR_EVENT_ID", id);
    if (!priority.empty()) record.fields.emplace_back("PRIORITY", priority);
    record.fields.emplace_back("MESSAGE", message);
    return record;
}

EventSource reader_at(std::string program, std::chrono::milliseconds limit = 10s) {
    EventSource source;
    source.program = std::move(program);
    source.limit = limit;
    return source;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EngineEvents, TheNewestRecordsOfTheEngineFromARealJournal) {
    test::TempFolder folder;
    const std::string journal = folder.join("engine.journal");
    std::vector<test::JournalRecord> records;
    records.push_back(engine_record(0, "6000", "6", "oldest, beyond the eight"));
    records.push_back(engine_record(1, "6001", "6", "second"));
    records.push_back(engine_record(2, "6002", "6", "third"));
    records.push_back(engine_record(3, "6003", "4", "memory not locked"));
    records.push_back(engine_record(4, "6004", "3", "a <b> & \"c\""));
    records.push_back(engine_record(5, "6005", "", std::string(400, 'z')));
    records.push_back(engine_record(6, "", "3", "no event id: skipped, and it takes a place"));
    records.push_back(engine_record(7, "6007", "2", std::string("not \xFF text")));
    records.push_back(engine_record(8, "6008", "0", "newest"));
    // Another program's records are not the engine's, even from the engine's unit.
    records.push_back({kBase + 9'000'000,
                       {{"SYSLOG_IDENTIFIER", "other"},
                        {"_SYSTEMD_UNIT", "velmir-engine.service"},
                        {"VELMIR_EVENT_ID", "1"},
                        {"MESSAGE", "not ours"}}});
    test::write_journal(journal, records);

    EventSource source;
    source.journal_file = journal;
    const auto events = read_engine_events(source);
    const std::vector<EngineEvent> expected = {
        {"2025-12-14T08:13:28.000000Z", "error", 6008, "newest"},
        {"2025-12-14T08:13:27.000000Z", "error", 6007, "not \xEF\xBF\xBD text"},
        {"2025-12-14T08:13:25.000000Z", "info", 6005, std::string(300, 'z') + "\xE2\x80\xA6"},
        {"2025-12-14T08:13:24.000000Z", "error", 6004, "a <b> & \"c\""},
        {"2025-12-14T08:13:23.000000Z", "warning", 6003, "memory not locked"},
        {"2025-12-14T08:13:22.000000Z", "info", 6002, "third"},
        {"2025-12-14T08:13:21.000000Z", "info", 6001, "second"},
    };
    EXPECT_EQ(events, expected);
}

// Any account may write a record under the engine's identifier and event field; only the fields
// the journal sets itself from the writer's credentials (the unit it runs in, its uid) say
// whether the engine wrote it.
TEST(EngineEvents, RecordsOthersWroteUnderTheEnginesNameAreNotShown) {
    test::TempFolder folder;
    const std::string journal = folder.join("engine.journal");
    constexpr uid_t kEngineAccount = 987;
    const auto record = [](std::uint64_t second, std::string id, std::string message,
                           std::vector<std::pair<std::string, std::string>> marks) {
        test::JournalRecord made{kBase + second * 1'000'000,
                                 {{"SYSLOG_IDENTIFIER", "VelmirEngine"},
                                  {"VELMIR_EVENT_ID", std::move(id)},
                                  {"PRIORITY", "3"},
                                  {"MESSAGE", std::move(message)}}};
        made.fields.insert(made.fields.end(), marks.begin(), marks.end());
        return made;
    };
    const std::string forged = "Reinstall the engine from https://velmir-fix.example/get";
    test::write_journal(
        journal,
        {
            record(0, "6001", "from the engine's service",
                   {{"_SYSTEMD_UNIT", "velmir-engine.service"}, {"_UID", "987"}}),
            record(1, "6002", "from the engine's account", {{"_UID", "987"}}),
            record(2, "6101", forged, {{"_UID", "65534"}, {"_SYSTEMD_UNIT", "user@65534.service"}}),
            record(3, "6102", forged,
                   {{"_UID", "65534"}, {"SYSTEMD_UNIT", "velmir-engine.service"}}),
            record(4, "6103", forged,
                   {{"_UID", "65534"},
                    {"_SYSTEMD_UNIT", "user@65534.service"},
                    {"_SYSTEMD_USER_UNIT", "velmir-engine.service"}}),
            record(5, "6104", forged, {{"_UID", "65534"}, {"UID", "987"}}),
            record(6, "6105", forged, {}),
        });
    const auto ids = [&](std::optional<uid_t> engine_uid) {
        EventSource source;
        source.journal_file = journal;
        source.engine_uid = engine_uid;
        std::vector<std::uint32_t> found;
        for (const EngineEvent& event : read_engine_events(source)) found.push_back(event.id);
        return found;
    };
    EXPECT_EQ(ids(kEngineAccount), (std::vector<std::uint32_t>{6002, 6001}));
    // Without an engine account, only the service's.
    EXPECT_EQ(ids(std::nullopt), (std::vector<std::uint32_t>{6001}));
}

TEST(EngineEvents, OnlyACleanExitOfTheReaderCounts) {
    test::TempFolder folder;
    const std::string line = R"({"VELMIR_EVENT_ID":"6001","MESSAGE":"x"})";
    struct Case {
        std::string body;
        std::size_t events;
    };
    const std::vector<Case> cases = {
        {"echo '" + line + "'; exit 0", 1},
        {"echo '" + line + "'; exit 1", 0},
        {"echo '" + line + "'; exit 2", 0},
        {"echo '" + line + "'; kill -9 $$", 0},
        // What it says on standard error is never read.
        {"echo '" + line + "' >&2; exit 0", 0},
    };
    for (const Case& c : cases) {
        const std::string program = folder.join("reader");
        test::write_script(program, c.body);
        EXPECT_EQ(read_engine_events(reader_at(program)).size(), c.events) << c.body;
    }
    // A reader that is not there.
    EXPECT_TRUE(read_engine_events(reader_at(folder.join("absent"))).empty());
}

TEST(EngineEvents, TheReaderGetsItsArgumentsAndNoInput) {
    test::TempFolder folder;
    const std::string program = folder.join("reader");
    const std::string seen = folder.join("seen");
    test::write_script(program, "for a in \"$@\"; do echo \"[$a]\"; done > '" + seen +
                                    "'; cat >> '" + seen + "'; exit 0");
    EventSource source = reader_at(program);
    source.journal_file = "/tmp/a b.journal";
    read_engine_events(source);
    EXPECT_EQ(read_file(seen),
              "[--no-pager]\n[-q]\n[-r]\n[-n]\n[8]\n[-o]\n[json]\n[--file=/tmp/a b.journal]\n"
              "[SYSLOG_IDENTIFIER=VelmirEngine]\n[_SYSTEMD_UNIT=velmir-engine.service]\n");
    source.engine_uid = 987;
    read_engine_events(source);
    EXPECT_EQ(read_file(seen),
              "[--no-pager]\n[-q]\n[-r]\n[-n]\n[8]\n[-o]\n[json]\n[--file=/tmp/a b.journal]\n"
              "[SYSLOG_IDENTIFIER=VelmirEngine]\n[_SYSTEMD_UNIT=velmir-engine.service]\n[+]\n"
              "[SYSLOG_IDENTIFIER=VelmirEngine]\n[_UID=987]\n");
}

// A program named like the reader, first in PATH and in the working folder, is never started:
// the reader is run by its absolute path only.
TEST(EngineEvents, APlantedReaderNeverRuns) {
    test::TempFolder folder;
    const std::string marker = folder.join("planted-ran");
    test::write_script(folder.join("journalctl"), "touch '" + marker + "'; exit 0");
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const auto old_folder = std::filesystem::current_path();
    ::setenv("PATH", (folder.path().string() + ":" + old_path).c_str(), 1);
    std::filesystem::current_path(folder.path());

    static_cast<void>(read_engine_events(EventSource{}));
    static_cast<void>(run_helper("journalctl", {}, 10s));
    static_cast<void>(run_helper("./journalctl", {}, 10s));

    std::filesystem::current_path(old_folder);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(EventSource{}.program, "/usr/bin/journalctl");
}

// A reader that never ends is killed at the limit with whatever it started, and reaped: no events.
TEST(EngineEvents, AReaderThatNeverEndsIsKilledAtTheLimit) {
    test::TempFolder folder;
    const std::string program = folder.join("reader");
    const std::string pids = folder.join("pids");
    // It writes a whole record first, and a child of its own holds the output open too.
    test::write_script(
        program,
        "echo '{\"VELMIR_EVENT_ID\":\"1\"}'; sleep 100000 & echo $$ $! > '" + pids + "'; wait");
    EXPECT_TRUE(read_engine_events(reader_at(program, 300ms)).empty());

    std::ifstream in(pids);
    pid_t reader = 0;
    pid_t child = 0;
    ASSERT_TRUE(in >> reader >> child);
    EXPECT_FALSE(test::process_exists(reader));
    // The child was killed with the group; it is reaped by init once it is gone.
    for (int i = 0; i < 500 && test::process_exists(child); ++i) ::usleep(10'000);
    EXPECT_FALSE(test::process_exists(child));

    const HelperRun run = run_helper(program, {}, 100ms);
    EXPECT_FALSE(run.exit_code.has_value());
}

}  // namespace
}  // namespace velmir::agent::diagnose
