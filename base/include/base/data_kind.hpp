#pragma once

#include <cstdint>
#include <string_view>

namespace velmir {

// What an operation's data is. The pipe reads it from a request and the gateway is told it with
// every audited operation; only file data may carry a media type.
enum class DataKind : std::uint8_t { text = 0, file = 1, stream = 2 };

// The media type allowed with file data: type "/" subtype, each 1-63 bytes of
// a-z 0-9 ! # $ & + - . ^ _, starting with a-z or 0-9. The pipe and the gateway records share it.
bool is_valid_mime_type(std::string_view text) noexcept;

}  // namespace velmir
