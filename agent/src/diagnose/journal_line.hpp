#pragma once
// Reading one line of the system journal's JSON output (one object per record) into an engine
// event. The journal's records are outside input: anything may be in them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnose/engine_event.hpp"

namespace velmir::agent::diagnose {

// The record's event, or none when the line is not a JSON object or carries no event id that is
// an unsigned 32-bit decimal number. The time comes from the journal's wall-clock stamp, the level
// from the syslog priority, the text from the message (as the journal gives it: a text, or an
// array of bytes for one that is not UTF-8).
std::optional<EngineEvent> parse_journal_line(std::string_view line);

// Microseconds since 1970 as "YYYY-MM-DDTHH:MM:SS.ffffffZ".
std::string journal_time_text(std::uint64_t microseconds);

// The text cut to kMaxEventTextScalars scalar values and "…" when it is longer; the input is
// well-formed UTF-8.
std::string clip_event_text(std::string_view text);

}  // namespace velmir::agent::diagnose
