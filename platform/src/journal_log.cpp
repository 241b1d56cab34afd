#include <sys/uio.h>
#include <syslog.h>
// The records carry their own event id; the source location of the call says nothing more.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <string>

#include "platform/log_sinks.hpp"

namespace velmir::platform {
namespace {

class JournalLog final : public EngineLog {
  public:
    void log(const LogRecord& record) noexcept override {
        try {
            const std::string message = "MESSAGE=" + std::string(record.text);
            const std::string priority =
                "PRIORITY=" + std::to_string(journal_priority(record.level));
            const std::string identifier = "SYSLOG_IDENTIFIER=" + std::string(kJournalIdentifier);
            const std::string event_id =
                std::string(kJournalEventIdField) + "=" + std::to_string(record.event_id);
            const iovec fields[] = {
                {const_cast<char*>(message.data()), message.size()},
                {const_cast<char*>(priority.data()), priority.size()},
                {const_cast<char*>(identifier.data()), identifier.size()},
                {const_cast<char*>(event_id.data()), event_id.size()},
            };
            // A journal that cannot be reached loses the record; the engine goes on.
            (void)sd_journal_sendv(fields, 4);
        } catch (...) {
            // A record that cannot be built is dropped; logging never fails its caller.
        }
    }
};

}  // namespace

int journal_priority(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
        case LogLevel::Info:
            return LOG_INFO;
        case LogLevel::Warn:
            return LOG_WARNING;
        case LogLevel::Error:
            return LOG_ERR;
    }
    return LOG_ERR;
}

std::shared_ptr<EngineLog> make_journal_log() {
    return std::make_shared<JournalLog>();
}

}  // namespace velmir::platform
