/*
 * Tests Result with values, errors, move-only types and void, and checks that reading the value of
 * a failure aborts.
 */
#include "platform/base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

kivo::Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return kivo::fail(std::string("not a digit: ") + c);
    // The int converts to Result<int> implicitly.
    return c - '0';
}

TEST(Result, CarriesValueOrError) {
    auto ok = parse_digit('7');
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 7);
    EXPECT_EQ(ok.value_or(0), 7);

    auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "not a digit: x");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, MovesOnlyTypesAndVoid) {
    kivo::Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
    // value() on an rvalue Result moves the pointer out, which a move-only type needs.
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 3);

    kivo::Status fine;
    EXPECT_TRUE(fine.has_value());
    kivo::Status failed = kivo::fail("disk full");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk full");
}

TEST(ResultDeathTest, ValueOfFailureAborts) {
    auto bad = parse_digit('x');
    // The parentheses are escaped because EXPECT_DEATH takes a regular expression.
    EXPECT_DEATH((void)bad.value(), "value\\(\\) of a failed Result");
}

}  // namespace
