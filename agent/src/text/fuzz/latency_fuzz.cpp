// Whatever an engine result holds, its latency is none or steps that obey the name rule, and it
// writes out as the pages read it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc-proto/reply_read.hpp"
#include "text/latency.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view result(reinterpret_cast<const char*>(data), size);
    const auto read = velmir::ipc_proto::read_result<velmir::ipc_proto::DecryptionRead>(result);
    const auto latency = velmir::agent::text::parse_latency(
        read.latency, std::chrono::nanoseconds(static_cast<long>(size)));
    if (latency) {
        for (const auto& step : latency->steps) {
            if (step.step.empty() || step.step.size() > 40) std::abort();
            for (const char c : step.step) {
                if (!((c >= 'a' && c <= 'z') || c == '_')) std::abort();
            }
        }
    }
    static_cast<void>(velmir::agent::text::latency_json(latency).dump());
    return 0;
}
