// Envelope answers of any shape: a reading either fails with one of its codes or gives an
// envelope whose every member has its accepted form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gateway/envelope.hpp"
#include "key-provider/device_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmir::ipc_proto::ErrorCode;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read =
        velmir::engine::parse_envelope_response(text, velmir::engine::kDecryptStatuses);
    if (!read) {
        switch (read.error()) {
            case ErrorCode::too_large:
            case ErrorCode::bad_request:
            case ErrorCode::unsupported_version:
            case ErrorCode::envelope_invalid:
            case ErrorCode::unsupported_suite:
                return 0;
            default:
                std::abort();
        }
    }
    const auto& e = read.value();
    const std::size_t kem = e.suite == 1 ? 1088 : 1568;
    if ((e.suite != 1 && e.suite != 2) || e.kem_ct.size() != kem || e.kid.empty() ||
        e.kid.size() > 64 || e.project_id.empty() || e.group_id.empty() ||
        !velmir::key_provider::is_valid_device_id(e.device_id)) {
        std::abort();
    }
    return 0;
}
