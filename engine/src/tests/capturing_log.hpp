#pragma once
// A log sink that keeps every record it is handed, for tests that check which events an
// operation wrote (and that debug records never reach a sink).

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine_log.hpp"

namespace velmir::test {

struct CapturedRecord {
    platform::LogLevel level;
    std::uint32_t event_id;
    std::string text;
};

class CapturingLog final : public platform::EngineLog {
  public:
    void log(const platform::LogRecord& record) noexcept override {
        std::lock_guard lock(mutex_);
        records_.push_back({record.level, record.event_id, std::string(record.text)});
    }

    std::vector<CapturedRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

    std::vector<std::uint32_t> event_ids() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> ids;
        for (const auto& r : records_) ids.push_back(r.event_id);
        return ids;
    }

    bool has(std::uint32_t event_id) const {
        const auto ids = event_ids();
        return std::ranges::find(ids, event_id) != ids.end();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

}  // namespace velmir::test
