#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmir::api::detail {

// The DER content of every section labelled CERTIFICATE, in order; sections with other labels
// are passed over. Nothing when any part of the text is not valid PEM, so a text that one reader
// accepts is never refused by another for what lies after its first certificate.
std::optional<std::vector<std::vector<std::uint8_t>>> read_pem_certificates(std::string_view pem);

}  // namespace velmir::api::detail
