// Header bytes of any shape: whatever reads as a header is written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sessions/file_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto read = velmir::engine::parse_file_header(bytes);
    if (!read) {
        if (read.error() != velmir::ipc_proto::ErrorCode::bad_token) std::abort();
        return 0;
    }
    const auto written = velmir::engine::encode_file_header(read.value());
    if (!std::equal(written.begin(), written.end(), bytes.begin(), bytes.end())) std::abort();
    return 0;
}
