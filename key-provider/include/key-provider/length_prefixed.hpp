#pragma once
// The engine's stored byte formats: fields of a 4-byte big-endian length and the bytes, and
// fixed-width big-endian numbers, read strictly (a length must fit in what remains).

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "base/secure_bytes.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::key_provider {

// Appends lp(field); InvalidInput for a field of 2^32 bytes or more, leaving out unchanged.
template <class Buffer>
CryptoResult<void> push_length_prefixed(Buffer& out, ByteView field);
void push_u32_be(Bytes& out, std::uint32_t value);
void push_u32_be(SecureBytes& out, std::uint32_t value);

// A read position in bytes; every read that does not fit leaves a failure and moves nothing.
class ByteReader {
  public:
    explicit ByteReader(ByteView bytes) : rest_(bytes) {}

    std::optional<std::uint8_t> u8();
    std::optional<std::uint32_t> u32();
    std::optional<ByteView> take(std::size_t count);
    // A 4-byte length, then that many bytes (possibly none).
    std::optional<ByteView> field();
    bool at_end() const { return rest_.empty(); }

  private:
    ByteView rest_;
};

// The next length-prefixed field, which must not be empty, copied out; Malformed otherwise. The
// copy wipes itself: a field of an opened record can be a secret (the client certificate's key).
KeyResult<SecureBytes> read_length_prefixed(ByteReader& reader);

inline std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velmir::key_provider
