/*
 * Splits DER bytes into elements by moving a view forward; nothing is copied, so results live only
 * as long as the input.
 */
#include "api-client/der_reader.hpp"

namespace velmir::api {

std::optional<DerElement> read_der_tlv(DerReader& reader) {
    const DerBytes in = reader.rest;
    if (in.size() < 2) return std::nullopt;
    const std::uint8_t tag = in[0];
    std::size_t length = in[1];
    std::size_t header = 2;
    if (length == 0x81) {
        // 81 80 means 128 bytes; 81 7F is refused because 7F alone says the same.
        if (in.size() < 3 || in[2] < 0x80) return std::nullopt;
        length = in[2];
        header = 3;
    } else if (length == 0x82) {
        if (in.size() < 4) return std::nullopt;
        length = std::size_t{in[2]} << 8 | in[3];
        // 82 01 00 means 256 bytes, while 82 00 FF would fit the shorter form.
        if (length < 0x100) return std::nullopt;
        header = 4;
    } else if (length > 0x7F) {
        // Refuses the indefinite form 0x80 and lengths of three or more bytes.
        return std::nullopt;
    }
    if (in.size() - header < length) return std::nullopt;
    reader.rest = in.subspan(header + length);
    return DerElement{tag, in.subspan(header, length)};
}

std::optional<DerBytes> read_der_expected(DerReader& reader, std::uint8_t tag) {
    const auto element = read_der_tlv(reader);
    if (!element) {
        // Emptying the reader makes later reads fail too, so callers must check the result before
        // asking whether the reader is empty.
        reader.rest = {};
        return std::nullopt;
    }
    if (element->tag != tag) return std::nullopt;
    return element->content;
}

std::optional<DerBytes> read_der_exact(DerBytes bytes, std::uint8_t tag) {
    DerReader reader{bytes};
    const auto content = read_der_expected(reader, tag);
    if (!content || !reader.empty()) return std::nullopt;
    return content;
}

}  // namespace velmir::api
