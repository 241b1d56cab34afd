#pragma once
// The text of a document as the framework hands it to pages, written with each string's runs
// without escapes copied whole: the generic writer looks at every character on its own, which
// on a reply of a megabyte cost more than the work the reply carried.
//
// An answer may carry a decrypted text, so its text is measured first and then written once into
// one buffer of exactly that size, wiped when it is released: a buffer that grew as it was written
// would leave a copy of what it held so far in each block it let go of.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/secure_bytes.hpp"

namespace velmir::shell_fw {

// `before`, then exactly what value.dump(-1, ' ', false, error_handler_t::replace) gives (no
// whitespace, non-ASCII text as it stands, invalid UTF-8 replaced by U+FFFD), then `after`.
SecureString json_text(std::string_view before, const nlohmann::json& value,
                       std::string_view after = {});
SecureString json_text(std::string_view before, const nlohmann::ordered_json& value,
                       std::string_view after = {});

// An empty object with room for `members` members, for an answer that holds a secret text. The
// members of an object that keeps them in order lie in one array, which copies every member (its
// key is constant, so it cannot be moved) each time it grows: each copy of the text would be freed
// unwiped.
nlohmann::ordered_json json_record(std::size_t members);

}  // namespace velmir::shell_fw
