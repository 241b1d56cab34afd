// The reader of outside JSON against the generic reader: any text one takes the other takes, to
// the same value, save a zero byte, which only this one refuses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shell-fw/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = velmir::shell_fw::read_json(text);
    const nlohmann::json generic = nlohmann::json::parse(text, nullptr, false);
    if (read) {
        if (generic.is_discarded() || *read != generic || read->dump() != generic.dump()) {
            __builtin_trap();
        }
    } else if (!generic.is_discarded() && std::memchr(data, 0, size) == nullptr) {
        __builtin_trap();
    }
    return 0;
}
