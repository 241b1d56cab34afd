#include <errno.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "base/whole_io.hpp"
#include "platform/log_sinks.hpp"

namespace velmir::platform {
namespace {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "debug";
        case LogLevel::Info:
            return "info";
        case LogLevel::Warn:
            return "warn";
        case LogLevel::Error:
            return "error";
    }
    return "error";
}

// One lock for the process: every console sink writes to the same standard error.
std::mutex& console_lock() {
    static std::mutex lock;
    return lock;
}

class ConsoleLog final : public EngineLog {
  public:
    explicit ConsoleLog(int fd) : fd_(fd) {}

    void log(const LogRecord& record) noexcept override {
        try {
            const std::string line = console_log_line(record);
            std::lock_guard hold(console_lock());
            static_cast<void>(write_all(fd_, line));
        } catch (...) {
            // A line that cannot be built is dropped; logging never fails its caller.
        }
    }

  private:
    int fd_;
};

}  // namespace

std::string console_log_line(const LogRecord& record) {
    std::string line(level_name(record.level));
    line += ' ';
    line += std::to_string(record.event_id);
    line += ' ';
    line += record.text;
    line += '\n';
    return line;
}

std::shared_ptr<EngineLog> make_console_log(int fd) {
    return std::make_shared<ConsoleLog>(fd);
}

}  // namespace velmir::platform
