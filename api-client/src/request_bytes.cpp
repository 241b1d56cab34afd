#include "api-client/request_bytes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "base/secure_bytes.hpp"

namespace velmir::api {

bool is_valid_bearer(std::string_view bearer) {
    return !bearer.empty() && bearer.size() <= kMaxBearerBytes &&
           std::ranges::all_of(bearer, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

namespace {

constexpr std::string_view kPost = "POST ";
constexpr std::string_view kHostLine = " HTTP/1.1\r\nHost: ";
constexpr std::string_view kAuthorization = "\r\nAuthorization: Bearer ";
constexpr std::string_view kContentHeaders =
    "\r\nContent-Type: application/json\r\nAccept: application/json\r\n";
constexpr std::string_view kVersionName = "X-Velmir-Engine-Version";
constexpr std::string_view kColon = ": ";
constexpr std::string_view kCloseAndLength = "\r\nConnection: close\r\nContent-Length: ";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Decimal {
    std::array<char, 24> digits{};
    std::size_t size = 0;
    std::string_view view() const { return {digits.data(), size}; }
};

template <class Unsigned>
Decimal to_decimal(Unsigned value) {
    Decimal out;
    out.size = static_cast<std::size_t>(
        std::to_chars(out.digits.data(), out.digits.data() + out.digits.size(), value).ptr -
        out.digits.data());
    return out;
}

class Appender {
  public:
    explicit Appender(std::span<std::uint8_t> into) : into_(into) {}
    void add(std::string_view piece) {
        if (piece.empty()) return;
        std::memcpy(into_.data() + used_, piece.data(), piece.size());
        used_ += piece.size();
    }

  private:
    std::span<std::uint8_t> into_;
    std::size_t used_ = 0;
};

}  // namespace

ApiResult<RequestBytes> build_request_bytes(const RequestTarget& target, std::string_view path,
                                            std::optional<std::string_view> bearer,
                                            std::span<const std::uint8_t> body) {
    if (bearer && !is_valid_bearer(*bearer)) return ApiErrorKind::InvalidRequest;
    const Decimal port = to_decimal(target.port);
    const std::string_view port_suffix = target.port == 443 ? "" : port.view();
    const std::string_view port_colon = target.port == 443 ? "" : ":";
    const Decimal length = to_decimal(body.size());
    const std::string_view body_text(reinterpret_cast<const char*>(body.data()), body.size());

    const std::string_view pieces[] = {
        kPost,
        target.base_path,
        path,
        kHostLine,
        target.host,
        port_colon,
        port_suffix,
        bearer ? kAuthorization : std::string_view{},
        bearer.value_or(std::string_view{}),
        kContentHeaders,
        kVersionName,
        kColon,
        kEngineVersion,
        kCloseAndLength,
        length.view(),
        kHeadEnd,
        body_text,
    };
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    RequestBytes request(size);
    Appender out(request.bytes());
    for (std::string_view piece : pieces) out.add(piece);
    return request;
}

}  // namespace velmir::api
