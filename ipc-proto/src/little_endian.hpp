#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace velmir::ipc_proto::detail {

// Every integer on the pipe is little-endian, whatever the machine's own order.
template <std::unsigned_integral T>
T load_le(const std::uint8_t* at) noexcept {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
    }
    return value;
}

template <std::unsigned_integral T>
void store_le(std::uint8_t* at, T value) noexcept {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace velmir::ipc_proto::detail
