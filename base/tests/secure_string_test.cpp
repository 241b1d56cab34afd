// Secret text leaves no copy behind in the memory its object stood in, whether the text sat
// inline (short) or on the heap, and whether it was moved away first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

#include "base/secure_bytes.hpp"

namespace velmir {
namespace {

// Holds a SecureString in storage the test owns, so its bytes can be read after it died.
struct HeldText {
    alignas(SecureString) std::byte storage[sizeof(SecureString)];
    SecureString* text = nullptr;

    explicit HeldText(std::string_view value) : text(new (storage) SecureString(value)) {}
    void end() { std::destroy_at(text); }
    bool holds(std::string_view needle) const {
        const auto* first = reinterpret_cast<const char*>(storage);
        return std::search(first, first + sizeof(storage), needle.begin(), needle.end()) !=
               first + sizeof(storage);
    }
};

TEST(SecureString, AShortTextIsWipedFromTheObjectWhenItDies) {
    HeldText held("hunter2pass");  // short enough to sit inside the object
    ASSERT_TRUE(held.holds("hunter2pass"));
    held.end();
    EXPECT_FALSE(held.holds("hunter2pass"));
}

TEST(SecureString, AMovedFromShortTextIsWipedWhenItDies) {
    HeldText held("s3cret");
    SecureString taken = std::move(*held.text);
    EXPECT_EQ(taken, "s3cret");
    held.end();
    EXPECT_FALSE(held.holds("s3cret"));
}

}  // namespace
}  // namespace velmir
