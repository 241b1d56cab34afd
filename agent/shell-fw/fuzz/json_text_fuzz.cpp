// The reader and writer of JSON texts against the generic ones: any text one reader takes the
// other takes, to the same value, save a zero byte, which only this one refuses; and any document,
// or the input itself as a string, is written to the generic writer's very text.
#include <algorithm>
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
    const velmir::SecureString written = velmir::shell_fw::json_text("", value);
    if (std::string_view(written) != value.dump(-1, ' ', false, Json::error_handler_t::replace)) {
        __builtin_trap();
    }
}

// The containers nested in a document and its values, the document itself counted.
std::size_t depth_of(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& inner : value) deepest = std::max(deepest, depth_of(inner));
        return deepest + 1;
    }
    return 0;
}

std::size_t values_of(const nlohmann::json& value) {
    std::size_t count = 1;
    if (value.is_structured()) {
        for (const auto& inner : value) count += values_of(inner);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = velmir::shell_fw::read_json(text);
    // Within limits the reader takes only what it takes without them, to the same value, and never
    // a document beyond them.
    constexpr velmir::shell_fw::JsonLimits limits{.depth = 4, .values = 64};
    const auto limited = velmir::shell_fw::read_json(text, limits);
    if (limited && (!read || *limited != *read || depth_of(*limited) > limits.depth ||
                    values_of(*limited) > limits.values)) {
        __builtin_trap();
    }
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
