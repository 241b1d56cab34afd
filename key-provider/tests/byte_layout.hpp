#pragma once
// Reads a stored record in a test the way its layout table reads: a field at a time, each length
// checked against the table's rule, the bytes compared with what was meant to be there.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace velmir::test {

class LayoutWalker {
  public:
    explicit LayoutWalker(ByteView bytes) : bytes_(bytes) {}

    std::uint32_t u32() {
        EXPECT_LE(at_ + 4, bytes_.size());
        if (at_ + 4 > bytes_.size()) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[at_++];
        return v;
    }
    std::uint8_t u8() {
        EXPECT_LT(at_, bytes_.size());
        return at_ < bytes_.size() ? bytes_[at_++] : 0;
    }
    // A 4-byte big-endian length that must be `length`, then the field's bytes.
    Bytes field(std::uint32_t length) {
        EXPECT_EQ(u32(), length) << "length field at offset " << at_ - 4;
        EXPECT_LE(at_ + length, bytes_.size());
        if (at_ + length > bytes_.size()) return {};
        Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
        at_ += length;
        return out;
    }
    std::string text(std::uint32_t length) {
        const auto bytes = field(length);
        return {bytes.begin(), bytes.end()};
    }
    std::size_t offset() const { return at_; }
    bool at_end() const { return at_ == bytes_.size(); }

  private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

inline Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Overwrites the 4-byte big-endian number at an offset.
inline void put_be32(Bytes& bytes, std::size_t offset, std::uint32_t v) {
    const auto b = be32(v);
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace velmir::test
