#pragma once
// The engine service's newest records, read back from the system journal by the journal's own
// reader program.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnose/engine_event.hpp"

namespace velmir::agent::diagnose {

inline constexpr std::size_t kMaxEngineEvents = 8;

// Where the records come from. The agent always uses the defaults, with the engine's account as
// its engine client knows it; only tests point it at another program, a journal file of their own
// or a shorter limit.
struct EventSource {
    std::string program = "/usr/bin/journalctl";
    std::optional<std::string> journal_file;  // none: the system's journal
    std::chrono::milliseconds limit{10'000};
    std::optional<uid_t> engine_uid;  // the engine's account; none when it has none
};

// The reader's arguments: newest first, at most kMaxEngineEvents records of the engine, one JSON
// object per line, no pager, no notes. Any program may write records under the engine's
// identifier, so only those the journal itself marks as the engine's, in fields no sender can
// set, are the engine's: written from the engine's service unit, or by a program of the engine's
// account.
std::vector<std::string> journal_arguments(const EventSource& source);

// The events of the reader's output, in its order: lines that are not records of the engine are
// skipped, and at most kMaxEngineEvents are kept.
std::vector<EngineEvent> events_from_journal_output(std::string_view output);

// Runs the reader within the source's limit: its events when it exited with 0 and its output was
// whole; none otherwise (it could not start, failed, was killed at the limit, or the account may
// not read the system journal).
std::vector<EngineEvent> read_engine_events(const EventSource& source);

}  // namespace velmir::agent::diagnose
