#include "shell-fw/json_write.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_scan.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"

namespace velmir::shell_fw {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What each ASCII byte adds to a string's text beyond itself: the length of its escape less one,
// as the writer escapes it.
const std::array<std::uint8_t, 0x80>& escape_extra() {
    static const std::array<std::uint8_t, 0x80> extra = [] {
        std::array<std::uint8_t, 0x80> table{};
        for (std::size_t byte = 0; byte < table.size(); ++byte) {
            const char c = static_cast<char>(byte);
            CountingSink written;
            JsonWriter<CountingSink>(written).escaped(std::string_view(&c, 1));
            table[byte] = static_cast<std::uint8_t>(written.total() - 1);
        }
        return table;
    }();
    return extra;
}

// What the measuring pass learnt of the strings, so that writing need not look again.
struct Strings {
    bool known_valid = false;  // every string is UTF-8 (the measure found them so)
    bool all_valid = true;     // as far as the measure has looked
};

// The length of a string's quoted text: its escapes counted, and its UTF-8 checked on the way,
// each maximal invalid piece counted as the U+FFFD it becomes.
void measure_string(CountingSink& sink, std::string_view text, Strings& strings) {
    // Plain bytes in a row after which the rest of a plain stretch is skipped by the wide scan:
    // below it, the scan costs more than looking at each byte.
    constexpr std::size_t kScanAfter = 16;
    const auto& extra = escape_extra();
    std::uint64_t length = 2 + text.size();
    std::size_t plain = 0;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at != end;) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x80) {
            length += extra[byte];
            ++at;
            plain = extra[byte] == 0 ? plain + 1 : 0;
            if (plain == kScanAfter) {
                at = find_string_stop(at, end);
                plain = 0;
            }
            continue;
        }
        plain = 0;
        const Utf8Sequence sequence =
            utf8_sequence_at(std::string_view(at, static_cast<std::size_t>(end - at)));
        if (!sequence.well_formed) {
            strings.all_valid = false;
            length = length - sequence.length + kReplacement.size();
        }
        at += sequence.length;
    }
    sink.add(length);
}

// A string's quoted text, its runs without escapes copied whole. Text that is not UTF-8 has each
// maximal invalid piece replaced by U+FFFD where it stands, as the generic writer replaces it: the
// text is never copied to be mended.
void write_string(BufferSink& sink, std::string_view text, const Strings& strings) {
    JsonWriter<BufferSink> json(sink);
    if (strings.known_valid || is_valid_utf8(text)) {
        json.string(text);
        return;
    }
    const char* const end = text.data() + text.size();
    const char* run = text.data();
    sink.put("\"", 1);
    for (const char* at = run; at != end;) {
        if (static_cast<unsigned char>(*at) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Sequence sequence =
            utf8_sequence_at(std::string_view(at, static_cast<std::size_t>(end - at)));
        if (!sequence.well_formed) {
            json.escaped(std::string_view(run, static_cast<std::size_t>(at - run)));
            sink.put(kReplacement.data(), kReplacement.size());
            run = at + sequence.length;
        }
        at += sequence.length;
    }
    json.escaped(std::string_view(run, static_cast<std::size_t>(end - run)));
    sink.put("\"", 1);
}

void put_string(CountingSink& sink, std::string_view text, Strings& strings) {
    measure_string(sink, text, strings);
}

void put_string(BufferSink& sink, std::string_view text, Strings& strings) {
    write_string(sink, text, strings);
}

template <class Sink, class Json>
void put_value(Sink& sink, const Json& value, Strings& strings) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            put_string(sink, value.template get_ref<const std::string&>(), strings);
            return;
        case nlohmann::json::value_t::array: {
            sink.put("[", 1);
            bool first = true;
            for (const auto& element : value) {
                if (!first) sink.put(",", 1);
                first = false;
                put_value(sink, element, strings);
            }
            sink.put("]", 1);
            return;
        }
        case nlohmann::json::value_t::object: {
            sink.put("{", 1);
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) sink.put(",", 1);
                first = false;
                put_string(sink, key, strings);
                sink.put(":", 1);
                put_value(sink, member, strings);
            }
            sink.put("}", 1);
            return;
        }
        default: {
            // Numbers, literals and binary values are short and hold no text: the generic
            // writer's own forms.
            const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            sink.put(text.data(), text.size());
            return;
        }
    }
}

template <class Sink, class Json>
void put_text(Sink& sink, std::string_view before, const Json& value, std::string_view after,
              Strings& strings) {
    // An empty view may have no bytes to copy from at all.
    if (!before.empty()) sink.put(before.data(), before.size());
    put_value(sink, value, strings);
    if (!after.empty()) sink.put(after.data(), after.size());
}

template <class Json>
SecureString written(std::string_view before, const Json& value, std::string_view after) {
    CountingSink length;
    Strings measured;
    put_text(length, before, value, after, measured);
    // Zero-filled, then written over: a text of a megabyte is filled in a fraction of the time its
    // writing takes.
    SecureString text(static_cast<std::size_t>(length.total()), '\0');
    BufferSink sink(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    Strings known{.known_valid = measured.all_valid};
    put_text(sink, before, value, after, known);
    // The same document written as it was measured fills the text exactly.
    if (!sink.full()) text.clear();
    return text;
}

}  // namespace

SecureString json_text(std::string_view before, const nlohmann::json& value,
                       std::string_view after) {
    return written(before, value, after);
}

SecureString json_text(std::string_view before, const nlohmann::ordered_json& value,
                       std::string_view after) {
    return written(before, value, after);
}

nlohmann::ordered_json json_record(std::size_t members) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record.get_ref<nlohmann::ordered_json::object_t&>().reserve(members);
    return record;
}

}  // namespace velmir::shell_fw
