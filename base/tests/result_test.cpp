/*
 * Pins how Result holds either a value or an error: testing it, reaching its content, comparing it
 * with an error kind and building it from one. Kind is a bare error and Failure a record around a
 * kind, so both styles of error type are covered.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velmir {
namespace {

enum class Kind : std::uint8_t { First, Second };

struct Failure {
    Kind kind;
    int detail = 0;
    // Being implicit, this lets a bare Kind become the error of a Result<T, Failure>, with detail
    // left at 0.
    Failure(Kind k) : kind(k) {}  // NOLINT: implicit, as error records with a kind are
    friend bool operator==(const Failure&, const Failure&) = default;
};

TEST(Result, HoldsTheValueOrTheError) {
    const Result<std::string, Kind> value = std::string("text");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, "text");
    EXPECT_EQ(value->size(), 4u);

    const Result<std::string, Kind> failure = Kind::Second;
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error(), Kind::Second);
}

TEST(Result, AFailureEqualsItsKindAndASuccessEqualsNone) {
    const Result<int, Kind> value = 7;
    EXPECT_FALSE(value == Kind::First);
    const Result<int, Kind> failure = Kind::First;
    EXPECT_TRUE(failure == Kind::First);
    EXPECT_FALSE(failure == Kind::Second);

    // A Result<void, Kind> made without arguments is a success.
    const Result<void, Kind> done;
    const Result<void, Kind> failed = Kind::Second;
    EXPECT_FALSE(done == Kind::First);
    EXPECT_TRUE(failed == Kind::Second);
}

TEST(Result, AnErrorRecordIsMadeFromItsKind) {
    const Result<int, Failure> from_kind = Kind::Second;
    ASSERT_FALSE(from_kind);
    EXPECT_EQ(from_kind.error().kind, Kind::Second);
    const Result<void, Failure> none_from_kind = Kind::First;
    EXPECT_EQ(none_from_kind.error(), Failure(Kind::First));
}

TEST(Result, AMoveOnlyValueIsHandedOver) {
    Result<std::unique_ptr<int>, Kind> held = std::make_unique<int>(3);
    // A unique_ptr cannot be copied, so this builds only if value() on an expiring Result lets its
    // content be moved out.
    const std::unique_ptr<int> taken = std::move(held).value();
    EXPECT_EQ(*taken, 3);
}

}  // namespace
}  // namespace velmir
