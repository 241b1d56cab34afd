#pragma once

#include <string_view>

namespace velmir::ipc {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. Every
// reader of outside text in the engine uses this one check, so all of them agree on what a text is.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace velmir::ipc
