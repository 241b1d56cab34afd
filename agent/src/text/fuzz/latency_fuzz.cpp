// Whatever an engine result holds, its latency is none or steps that obey the name rule, and it
// writes out as the pages read it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "text/latency.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = nlohmann::json::parse(data, data + size, nullptr, false);
    if (result.is_discarded()) return 0;
    const auto latency =
        velmir::agent::parse_latency(result, std::chrono::nanoseconds(static_cast<long>(size)));
    if (latency) {
        for (const auto& step : latency->steps) {
            if (step.step.empty() || step.step.size() > 40) std::abort();
            for (const char c : step.step) {
                if (!((c >= 'a' && c <= 'z') || c == '_')) std::abort();
            }
        }
    }
    static_cast<void>(velmir::agent::latency_json(latency).dump());
    return 0;
}
