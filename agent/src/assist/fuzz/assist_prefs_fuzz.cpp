// Any bytes as "assist.json": the reader gives preferences or none, and whatever it gives, once
// normalized, the writer's text reads back to exactly the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assist/assist_prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::agent::assist;
    const auto read = parse_assist_prefs({reinterpret_cast<const char*>(data), size});
    if (!read) return 0;
    const AssistPrefs normalized = normalize_blocked_apps(*read);
    if (normalized.blocked_apps.size() > kMaxBlockedApps) std::abort();
    const auto again = parse_assist_prefs(write_assist_prefs(normalized));
    if (!again || *again != normalized) std::abort();
    return 0;
}
