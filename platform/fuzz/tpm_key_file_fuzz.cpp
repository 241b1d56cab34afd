#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tpm_key_file.hpp"

// Whatever parses must encode back to the very same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto parsed = velmir::platform::parse_tpm_key_file(input);
    if (parsed) {
        const auto again = velmir::platform::encode_tpm_key_file(*parsed);
        if (again.size() != size || !std::equal(again.begin(), again.end(), input.begin())) {
            std::abort();
        }
    }
    return 0;
}
