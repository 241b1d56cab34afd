/*
 * Writes and reads byte strings made of fields, each preceded by its length as four big-endian
 * bytes. Writers append to a buffer, while ByteReader walks a view and shrinks rest_ as it
 * consumes. A read that fails leaves the reader where it was.
 */
#include "key-provider/length_prefixed.hpp"

#include <limits>

#include "key-provider/error_kinds.hpp"

namespace velmir::key_provider {
namespace {

template <class Buffer>
void push_be(Buffer& out, std::uint32_t value) {
    // Highest byte first: 258 is written as 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

}  // namespace

template <class Buffer>
CryptoResult<void> push_length_prefixed(Buffer& out, ByteView field) {
    // Checked before anything is appended, so a refused field leaves the buffer unchanged.
    if (field.size() > std::numeric_limits<std::uint32_t>::max()) {
        return CryptoError::InvalidInput;
    }
    push_be(out, static_cast<std::uint32_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
    return {};
}

// The template's body lives in this source file, so a further buffer type needs its own
// instantiation here.
template CryptoResult<void> push_length_prefixed<Bytes>(Bytes&, ByteView);
template CryptoResult<void> push_length_prefixed<SecureBytes>(SecureBytes&, ByteView);

void push_u32_be(Bytes& out, std::uint32_t value) {
    push_be(out, value);
}
void push_u32_be(SecureBytes& out, std::uint32_t value) {
    push_be(out, value);
}

std::optional<std::uint8_t> ByteReader::u8() {
    const auto bytes = take(1);
    if (!bytes) return std::nullopt;
    return (*bytes)[0];
}

std::optional<std::uint32_t> ByteReader::u32() {
    const auto bytes = take(4);
    if (!bytes) return std::nullopt;
    std::uint32_t value = 0;
    for (const std::uint8_t b : *bytes) value = (value << 8) | b;
    return value;
}

std::optional<ByteView> ByteReader::take(std::size_t count) {
    if (count > rest_.size()) return std::nullopt;
    const ByteView taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
}

std::optional<ByteView> ByteReader::field() {
    // Works on a copy, so that a length with too few bytes behind it does not leave the reader
    // stranded past that length.
    ByteReader probe = *this;
    const auto length = probe.u32();
    if (!length) return std::nullopt;
    const auto bytes = probe.take(*length);
    if (!bytes) return std::nullopt;
    *this = probe;
    return bytes;
}

KeyResult<SecureBytes> read_length_prefixed(ByteReader& reader) {
    ByteReader probe = reader;
    const auto bytes = probe.field();
    // Unlike field(), this refuses an empty field, and the reader then stays in front of it.
    if (!bytes || bytes->empty()) return fail::kMalformed;
    reader = probe;
    return SecureBytes(bytes->begin(), bytes->end());
}

}  // namespace velmir::key_provider
