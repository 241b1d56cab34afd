#pragma once
// The engine's one log sink: every record is a level, a numeric event id and a fixed text. The
// sink stands in for the system log, so it sits below every library that reports events.

#include <cstdint>
#include <string_view>

namespace velmir::platform {

enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// The text is always one of the fixed texts of the event catalogue: nothing that came from a
// request, a file or a peer is ever logged.
struct LogRecord {
    LogLevel level;
    std::uint32_t event_id;
    std::string_view text;
};

class EngineLog {
  public:
    virtual ~EngineLog() = default;
    // Never fails towards the caller: a sink swallows every failure of its own. The caller has
    // already tested the record's level against the minimum level.
    virtual void log(const LogRecord& record) noexcept = 0;
};

// Debug records are never written: the minimum is info and nothing changes it.
inline constexpr LogLevel kMinimumLogLevel = LogLevel::Info;

inline bool log_level_passes(LogLevel level) {
    return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(kMinimumLogLevel);
}

}  // namespace velmir::platform
