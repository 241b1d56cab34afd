#include "diagnose/journal_line.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "base/civil_date.hpp"
#include "base/utf8.hpp"
#include "json-read/json_read.hpp"
#include "platform/log_sinks.hpp"

namespace velmir::agent::diagnose {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// A run of 1 to 20 ASCII digits whose value fits; the journal writes numbers without sign or
// blanks, so nothing else is one.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

const std::string* text_field(const nlohmann::json& record, std::string_view key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string_view level_of(const nlohmann::json& record) {
    const std::string* priority = text_field(record, "PRIORITY");
    if (priority == nullptr || priority->size() != 1) return "info";
    const char p = (*priority)[0];
    if (p >= '0' && p <= '3') return "error";
    if (p == '4') return "warning";
    return "info";
}

// A message that is not UTF-8 comes as an array of its bytes; anything else gives no text.
std::string message_of(const nlohmann::json& record) {
    const auto it = record.find("MESSAGE");
    if (it == record.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_array()) return {};
    std::string bytes;
    bytes.reserve(it->size());
    for (const auto& byte : *it) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 0xFF) return {};
        bytes.push_back(static_cast<char>(byte.get<std::uint64_t>()));
    }
    return utf8_lossy(bytes);
}

}  // namespace

std::string journal_time_text(std::uint64_t microseconds) {
    constexpr std::uint64_t kPerDay = 86'400'000'000ULL;
    const CivilDate date = civil_from_days(static_cast<std::int64_t>(microseconds / kPerDay));
    const std::uint64_t in_day = microseconds % kPerDay;
    const std::uint64_t seconds = in_day / 1'000'000;
    std::array<char, 64> buffer{};
    const int length =
        std::snprintf(buffer.data(), buffer.size(), "%04lld-%02u-%02uT%02llu:%02llu:%02llu.%06lluZ",
                      static_cast<long long>(date.year), date.month, date.day,
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60),
                      static_cast<unsigned long long>(in_day % 1'000'000));
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string clip_event_text(std::string_view text) {
    std::size_t at = 0;
    for (std::size_t scalars = 0; at < text.size(); ++scalars) {
        if (scalars == kMaxEventTextScalars) {
            return std::string(text.substr(0, at)) + std::string(kEllipsis);
        }
        at += utf8_sequence_at(text.substr(at)).length;
    }
    return std::string(text);
}

std::optional<EngineEvent> parse_journal_line(std::string_view line) {
    // Held by value: a reference into the optional is a possible null dereference to GCC at -O3.
    const nlohmann::json record = json_read::read_json(line).value_or(nlohmann::json());
    if (!record.is_object()) return std::nullopt;

    const std::string* id_text = text_field(record, platform::kJournalEventIdField);
    if (id_text == nullptr) return std::nullopt;
    const auto id = decimal(*id_text, std::numeric_limits<std::uint32_t>::max());
    if (!id) return std::nullopt;

    EngineEvent event;
    event.id = static_cast<std::uint32_t>(*id);
    event.level = level_of(record);
    if (const std::string* stamp = text_field(record, "__REALTIME_TIMESTAMP")) {
        if (const auto micros = decimal(*stamp, std::numeric_limits<std::uint64_t>::max())) {
            event.time = journal_time_text(*micros);
        }
    }
    event.text = clip_event_text(message_of(record));
    return event;
}

}  // namespace velmir::agent::diagnose
