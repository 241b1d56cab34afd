#pragma once
// The text of a document as the framework hands it to pages, written with each string's runs
// without escapes copied whole: the generic writer looks at every character on its own, which
// on a reply of a megabyte cost more than the work the reply carried.

#include <string>

#include <nlohmann/json.hpp>

namespace velmir::shell_fw {

// Appends exactly what value.dump(-1, ' ', false, error_handler_t::replace) gives: no
// whitespace, non-ASCII text as it stands, invalid UTF-8 replaced by U+FFFD.
void append_json(std::string& out, const nlohmann::json& value);
void append_json(std::string& out, const nlohmann::ordered_json& value);

}  // namespace velmir::shell_fw
