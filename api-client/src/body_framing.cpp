#include "body_framing.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "text_checks.hpp"

namespace velmir::api {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_digit);
}

// Decimal digits only; a value beyond the type's range saturates.
template <class Unsigned>
Unsigned saturating_decimal(std::string_view digits) {
    constexpr Unsigned kMax = std::numeric_limits<Unsigned>::max();
    Unsigned value = 0;
    for (char c : digits) {
        const auto digit = static_cast<Unsigned>(c - '0');
        if (value > (kMax - digit) / 10) return kMax;
        value = static_cast<Unsigned>(value * 10 + digit);
    }
    return value;
}

}  // namespace

ApiResult<BodyFraming> body_framing(std::span<const HeaderLine> headers) {
    const HeaderLine* content_length = nullptr;
    const HeaderLine* transfer_encoding = nullptr;
    for (const HeaderLine& line : headers) {
        if (iequals(line.name, "Content-Length")) {
            if (content_length) return ApiErrorKind::MalformedResponse;
            content_length = &line;
        } else if (iequals(line.name, "Transfer-Encoding")) {
            if (transfer_encoding) return ApiErrorKind::MalformedResponse;
            transfer_encoding = &line;
        }
    }
    if (content_length && transfer_encoding) return ApiErrorKind::MalformedResponse;
    if (content_length) {
        if (!all_digits(content_length->value)) return ApiErrorKind::MalformedResponse;
        return BodyFraming{FramingKind::ContentLength,
                           saturating_decimal<std::uint64_t>(content_length->value)};
    }
    if (transfer_encoding) {
        if (!iequals(transfer_encoding->value, "chunked")) return ApiErrorKind::MalformedResponse;
        return BodyFraming{FramingKind::Chunked, 0};
    }
    return BodyFraming{FramingKind::ReadToEnd, 0};
}

std::optional<std::uint32_t> read_retry_after(std::span<const HeaderLine> headers) {
    const HeaderLine* found = nullptr;
    for (const HeaderLine& line : headers) {
        if (!iequals(line.name, "Retry-After")) continue;
        if (found) return std::nullopt;
        found = &line;
    }
    if (!found || !all_digits(found->value)) return std::nullopt;
    const std::uint64_t value = saturating_decimal<std::uint64_t>(found->value);
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

ApiResult<ChunkedBody> ChunkedBodyDecoder::decode(std::span<const std::uint8_t> raw) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    const ChunkedBody incomplete{};
    // The next line end from next_ on; a search that fails is not repeated over the same bytes.
    const auto line_end = [&]() {
        const std::size_t from = std::max(next_, searched_);
        const std::size_t found = text.find("\r\n", from);
        if (found == std::string_view::npos) {
            searched_ = text.size() > next_ ? text.size() - 1 : next_;  // a CR may end the bytes
        }
        return found;
    };
    while (!in_trailer_) {
        if (text.size() - next_ < 2) return incomplete;
        const std::size_t end = line_end();
        if (end == std::string_view::npos) return incomplete;
        std::string_view line = text.substr(next_, end - next_);
        if (!is_valid_utf8(line)) return ApiErrorKind::MalformedResponse;
        line = line.substr(0, line.find(';'));
        if (line.empty() ||
            !std::ranges::all_of(line, [](char c) { return hex_digit_value(c).has_value(); })) {
            return ApiErrorKind::MalformedResponse;
        }
        std::size_t size = 0;
        for (char c : line) {
            size = size * 16 + *hex_digit_value(c);
            if (size > kMaxBodyBytes) return ApiErrorKind::ResponseTooLarge;
        }
        if (body_.size() + size > kMaxBodyBytes) return ApiErrorKind::ResponseTooLarge;
        const std::size_t data = end + 2;
        if (size == 0) {
            next_ = data;
            in_trailer_ = true;
            break;
        }
        if (text.size() - data < size + 2) return incomplete;
        if (text.substr(data + size, 2) != "\r\n") return ApiErrorKind::MalformedResponse;
        body_.insert(body_.end(), raw.begin() + static_cast<std::ptrdiff_t>(data),
                     raw.begin() + static_cast<std::ptrdiff_t>(data + size));
        next_ = data + size + 2;
    }
    // Trailer lines are skipped unread up to the empty line that ends the body.
    for (;;) {
        const std::size_t end = line_end();
        if (end == std::string_view::npos) return incomplete;
        if (end == next_) break;
        next_ = end + 2;
    }
    return ChunkedBody{true, std::move(body_)};
}

ApiResult<ChunkedBody> decode_chunked_body(std::span<const std::uint8_t> raw) {
    return ChunkedBodyDecoder().decode(raw);
}

}  // namespace velmir::api
