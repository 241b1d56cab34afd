// The reader and writer of JSON texts against the generic ones: any text one reader takes the
// other takes, to the same value, save a zero byte, which only this one refuses; and any document,
// or the input itself as a string, is written to the generic writer's very text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "shell-fw/json_read.hpp"
#include "shell-fw/json_write.hpp"

namespace {

template <class Json>
void expect_written_as_generic(const Json& value) {
    std::string written;
    velmir::shell_fw::append_json(written, value);
    if (written != value.dump(-1, ' ', false, Json::error_handler_t::replace)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = velmir::shell_fw::read_json(text);
    const nlohmann::json generic = nlohmann::json::parse(text, nullptr, false);
    if (read) {
        if (generic.is_discarded() || *read != generic || read->dump() != generic.dump()) {
            __builtin_trap();
        }
        expect_written_as_generic(*read);
        expect_written_as_generic(nlohmann::ordered_json::parse(text));
    } else if (!generic.is_discarded() && std::memchr(data, 0, size) == nullptr) {
        __builtin_trap();
    }
    expect_written_as_generic(nlohmann::json(std::string(text)));
    return 0;
}
