/*
 * Checks the text forms of an identity: fresh device ids pass the validator and differ, the
 * validator refuses near misses, and a fingerprint is the start of a digest as grouped hex. It
 * also covers the joining of byte slices.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/bytes.hpp"
#include "key-provider/device_id.hpp"

namespace velmir::key_provider {
namespace {

TEST(DeviceId, NewIdsAreValidAndDistinct) {
    const auto a = new_device_id();
    const auto b = new_device_id();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a.value().size(), 47u);
    EXPECT_TRUE(a.value().starts_with("dvc_"));
    EXPECT_TRUE(is_valid_device_id(a.value()));
    EXPECT_NE(a.value(), b.value());
}

struct IdCase {
    std::string text;
    bool valid;
};

// 43 characters of 6 bits hold 258 bits, two more than 32 bytes need, so the last character must
// end in two zero bits. A is 0 and w is 48 (110000), which pass; B is 1 and does not.
TEST(DeviceId, OnlyThePrefixAnd43StrictCharactersAreValid) {
    const std::string body(42, 'A');
    const IdCase cases[] = {
        {"dvc_" + body + "A", true},
        {"dvc_" + body + "w", true},
        {"dvc_" + body + "B", false},  // last character leaves non-zero bits
        {"dvc_" + body, false},
        {"dvc_" + body + "AA", false},
        {"DVC_" + body + "A", false},
        {"dev_" + body + "A", false},
        {"dvc_" + body + "=", false},
        {"dvc_" + std::string(41, 'A') + "+A", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_device_id(c.text), c.valid);
    }
}

struct FingerprintCase {
    std::string key;
    std::string fingerprint;
};

// The digest is SHA-256: for "abc" it begins ba7816bf8f01cfea.
TEST(IdentityFingerprint, IsTheFirstEightDigestBytesInFourGroups) {
    const FingerprintCase cases[] = {
        {"", "e3b0-c442-98fc-1c14"},
        {"abc", "ba78-16bf-8f01-cfea"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identity_fingerprint(Bytes(c.key.begin(), c.key.end())), c.fingerprint);
    }
}

TEST(ConcatByteSlices, JoinsTheInputsInOrderEmptyOnesIncluded) {
    const Bytes a{1, 2};
    const Bytes empty;
    const std::array<std::uint8_t, 1> c{3};
    EXPECT_EQ(concat_byte_slices(a, c), (Bytes{1, 2, 3}));
    EXPECT_EQ(concat_byte_slices(c, empty, a, c), (Bytes{3, 1, 2, 3}));
}

}  // namespace
}  // namespace velmir::key_provider
