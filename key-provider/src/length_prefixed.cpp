#include "key-provider/length_prefixed.hpp"

#include <limits>

#include "key-provider/error_kinds.hpp"

namespace velmir::keys {
namespace {

template <class Buffer>
void push_be(Buffer& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

}  // namespace

template <class Buffer>
CryptoResult<void> push_length_prefixed(Buffer& out, ByteView field) {
    if (field.size() > std::numeric_limits<std::uint32_t>::max()) {
        return CryptoError::InvalidInput;
    }
    push_be(out, static_cast<std::uint32_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
    return {};
}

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
    ByteReader probe = *this;
    const auto length = probe.u32();
    if (!length) return std::nullopt;
    const auto bytes = probe.take(*length);
    if (!bytes) return std::nullopt;
    *this = probe;
    return bytes;
}

KeyResult<Bytes> read_length_prefixed(ByteReader& reader) {
    ByteReader probe = reader;
    const auto bytes = probe.field();
    if (!bytes || bytes->empty()) return fail::kMalformed;
    reader = probe;
    return Bytes(bytes->begin(), bytes->end());
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, point = lead & 0x1Fu, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, point = lead & 0x0Fu, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, point = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace velmir::keys
