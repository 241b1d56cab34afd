#pragma once
// The two places the engine's records go: standard error when it runs in a terminal, the system
// journal when it runs as the service.

#include <memory>
#include <string_view>

#include "platform/engine_log.hpp"

namespace velmir::platform {

// One line per record, "<level> <event id> <text>", written whole under a process-wide lock so
// that lines from several threads never mix. Write failures are ignored.
std::shared_ptr<EngineLog> make_console_log(int fd = 2);

// The line a record makes on the console, line feed included.
std::string console_log_line(const LogRecord& record);

// The journal's fields: SYSLOG_IDENTIFIER=VelmirEngine, PRIORITY from the level, MESSAGE the
// text, and the event id in a field of its own, which readers of the journal select on.
inline constexpr std::string_view kJournalIdentifier = "VelmirEngine";
inline constexpr std::string_view kJournalEventIdField = "VELMIR_EVENT_ID";

// The syslog priority of a level: debug and info are informational, then warning and error.
int journal_priority(LogLevel level);

// Sends each record to the journal. When the journal cannot be reached the records are lost and
// the engine goes on.
std::shared_ptr<EngineLog> make_journal_log();

}  // namespace velmir::platform
