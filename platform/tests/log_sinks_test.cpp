/*
 * Checks the two log sinks by what comes out at their far ends: the bytes a console log writes to
 * a descriptor, and the datagram a journal log sends to a socket. The console lines go through a
 * pipe that one thread drains while others write. The journal test runs in a forked child with
 * mounts of its own, where a listener takes the place of the system's socket; the child hands back
 * a text that the parent turns into a pass, a skip or a failure.
 */
#include "platform/log_sinks.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "datagram_listener.hpp"

namespace velmir::platform {
namespace {

TEST(ConsoleLog, OneLineOfLevelIdAndText) {
    const struct {
        LogRecord record;
        std::string line;
    } cases[] = {
        {{LogLevel::Info, 6000, "engine started"}, "info 6000 engine started\n"},
        {{LogLevel::Warn, 6111, "operation failed"}, "warn 6111 operation failed\n"},
        {{LogLevel::Error, 6004, "the engine's pipe already exists"},
         "error 6004 the engine's pipe already exists\n"},
        {{LogLevel::Debug, 6020, "operation done"}, "debug 6020 operation done\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(console_log_line(c.record), c.line);
}

// Many threads at once: every line arrives whole.
TEST(ConsoleLog, LinesFromManyThreadsNeverMix) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto log = make_console_log(fds[1]);
    const std::string text(200, 'x');
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    std::string received;
    // The 400 lines of 211 bytes make 84400 bytes, more than a Linux pipe holds by default
    // (65536), so the writers would block for good if nothing read alongside them.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    log->log({LogLevel::Warn, static_cast<std::uint32_t>(6100 + t), text});
                }
            });
        }
        for (auto& w : writers) w.join();
    }
    ::close(fds[1]);
    // The reader's loop ends only when no write end is open, so the close must come before this
    // join, and after the writers have finished.
    reader.join();
    ::close(fds[0]);
    std::istringstream lines(received);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // "warn " is 5 characters, the id 4, the space 1 and the text 200: 210 without the line
        // feed. The ids run from 6100 to 6107, hence the common start.
        EXPECT_TRUE(line.size() == 210 && line.starts_with("warn 61") && line.ends_with(text))
            << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// Nothing is compared: the test holds when log() returns normally, for a descriptor number already
// closed and for -1.
TEST(ConsoleLog, AClosedStreamDisturbsNothing) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    make_console_log(fds[1])->log({LogLevel::Info, 6000, "engine started"});
    make_console_log(-1)->log({LogLevel::Info, 6000, "engine started"});
}

TEST(JournalLog, PriorityFollowsTheLevel) {
    EXPECT_EQ(journal_priority(LogLevel::Debug), LOG_INFO);
    EXPECT_EQ(journal_priority(LogLevel::Info), LOG_INFO);
    EXPECT_EQ(journal_priority(LogLevel::Warn), LOG_WARNING);
    EXPECT_EQ(journal_priority(LogLevel::Error), LOG_ERR);
}

// The journal's socket is a fixed path; a child of the test gets a mount namespace of its own
// where a socket of the test's stands in that place, and reads what the sink sent.
TEST(JournalLog, SendsTheRecordsFieldsToTheJournalSocket) {
    const std::string found = test::run_in_child([] {
        // The mounts are made private as well, since a new namespace may still share mount events
        // with the old one and the tmpfs would then appear on the real system.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("SKIP: no mount namespace here");
        }
        std::filesystem::create_directories("/run/systemd");
        if (::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0) {
            return std::string("SKIP: cannot mount a tmpfs");
        }
        // The fresh tmpfs is empty and hides what was below, so the folder is made again inside
        // it.
        std::filesystem::create_directories("/run/systemd/journal");
        test::DatagramListener journal("/run/systemd/journal/socket");
        if (!journal.bound()) return std::string("bind failed");
        make_journal_log()->log(
            {LogLevel::Warn, 6033, "pipe caller refused: not a signed Velmir program"});
        // received() does not wait, so the datagram must already be queued when log() returns.
        if (journal.received().size() != 1) return std::string("not one datagram");
        const std::string datagram = journal.received()[0];
        const std::map<std::string, std::string> expected = {
            {"MESSAGE", "pipe caller refused: not a signed Velmir program"},
            {"PRIORITY", "4"},
            {"SYSLOG_IDENTIFIER", "VelmirEngine"},
            {"VELMIR_EVENT_ID", "6033"},
        };
        return test::journal_fields(datagram) == expected ? std::string()
                                                          : "fields differ: " + datagram;
    });
    // A skip inside the child would not reach the parent's test result, so it travels as text; 6
    // is the length of "SKIP: ".
    if (found.starts_with("SKIP: ")) GTEST_SKIP() << found.substr(6);
    EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace velmir::platform
