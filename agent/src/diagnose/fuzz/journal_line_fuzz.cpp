// Any line the journal's reader may print: an event or nothing, and an event's text is well-formed
// and never longer than its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "diagnose/journal_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::agent::diagnose;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto event = parse_journal_line(line);
    if (!event) return 0;
    if (!velmir::is_valid_utf8(event->text) || !velmir::is_valid_utf8(event->time)) std::abort();
    if (event->level != "error" && event->level != "warning" && event->level != "info")
        std::abort();
    std::size_t scalars = 0;
    for (std::size_t at = 0; at < event->text.size(); ++scalars) {
        at += velmir::utf8_sequence_at(std::string_view(event->text).substr(at)).length;
    }
    if (scalars > kMaxEventTextScalars + 1) std::abort();
    static_cast<void>(engine_event_json(*event).dump());
    return 0;
}
