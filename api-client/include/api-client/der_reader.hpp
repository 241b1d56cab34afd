#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmir::api {

using DerBytes = std::span<const std::uint8_t>;

// A byte range that shrinks from the front as elements are read.
struct DerReader {
    DerBytes rest;
    bool empty() const { return rest.empty(); }
};

struct DerElement {
    std::uint8_t tag = 0;
    DerBytes content;
};

// One element: a one-byte tag, a minimal length of at most two bytes, and its content.
std::optional<DerElement> read_der_tlv(DerReader& reader);

// The next element's content when it carries `tag`; the reader moves past it either way.
std::optional<DerBytes> read_der_expected(DerReader& reader, std::uint8_t tag);

// The content when `bytes` are exactly one element with `tag`.
std::optional<DerBytes> read_der_exact(DerBytes bytes, std::uint8_t tag);

}  // namespace velmir::api
