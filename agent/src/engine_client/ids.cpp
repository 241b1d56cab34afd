/*
 * Makes two kinds of id: numbered ones from a shared atomic counter, and random ones whose raw
 * bytes are wiped after encoding.
 */
#include "engine_client/ids.hpp"

#include <array>
#include <cstdint>

#include "base/base64url.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::agent::engine_client {
namespace {

constexpr std::string_view kRequestIdPrefix = "agent-";
constexpr int kMinRequestIdDigits = 12;

}  // namespace

std::atomic<std::uint64_t> request_counter{1};

std::string format_request_id(std::uint64_t value) {
    // Value 1 gives agent-000000000001; 2^48 is the first to need a 13th digit. Stopping at 16
    // keeps the shift below 64 bits, where it would be undefined.
    int digits = kMinRequestIdDigits;
    while (digits < 16 && (value >> (4 * digits)) != 0) {
        ++digits;
    }
    std::string id(kRequestIdPrefix);
    for (int digit = digits - 1; digit >= 0; --digit) {
        id.push_back(kHexDigits[(value >> (4 * digit)) & 0xF]);
    }
    return id;
}

std::string take_request_id() {
    // Relaxed order is enough: the atomic add alone makes the values distinct.
    return format_request_id(request_counter.fetch_add(1, std::memory_order_relaxed));
}

Result<std::string, CommandError> random_base64url_id() {
    std::array<std::uint8_t, 32> bytes{};
    auto drawn = fill_random(bytes);
    Result<std::string, CommandError> id = command_error(ipc_proto::ErrorCode::internal);
    if (drawn) {
        id = crypto_base64url_encode(bytes);
    }
    secure_wipe(bytes);
    return id;
}

}  // namespace velmir::agent::engine_client
