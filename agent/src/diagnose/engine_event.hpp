#pragma once
// One of the engine service's records as the diagnosis shows it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmir::agent::diagnose {

struct EngineEvent {
    std::string time;   // ISO 8601 in UTC, or empty when the record carries no time
    std::string level;  // "error", "warning" or "info"
    std::uint32_t id = 0;
    std::string text;  // at most kMaxEventTextScalars scalar values and then "…"

    friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

// Longer texts are cut there and end with "…".
inline constexpr std::size_t kMaxEventTextScalars = 300;

// {"time","level","id","text"} in that order.
nlohmann::ordered_json engine_event_json(const EngineEvent& event);

}  // namespace velmir::agent::diagnose
