/*
 * Table-driven checks of the two text validators: each row pairs an input with the verdict
 * expected for it. A failed row prints its text and the loop goes on, so one run shows every wrong
 * row.
 */
#include "text_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmir::agent {
namespace {

TEST(TextChecks, HttpsAddresses) {
    // The scheme must be lower case with something after it, and one character alone can cause a
    // refusal.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com", true},
        {"https://a", true},
        {"https://", false},
        {"http://example.com", false},
        {"HTTPS://example.com", false},
        {"https://ex ample.com", false},
        {"https://e.com/#x", false},
        {"https://e.com/?x", false},
        {"https://u@e.com", false},
        {"https://e.com\\x", false},
        {"https://\xC3\xA9.com", false},
        {"", false},
    };
    for (const auto& [text, good] : cases) EXPECT_EQ(check_https_url(text), good) << text;
}

TEST(TextChecks, DisplayNames) {
    const std::string hundred(100, 'a');
    // 50 characters outside the basic plane are 100 UTF-16 units.
    std::string astral;
    for (int i = 0; i < 50; ++i) astral += "\xF0\x9F\x98\x80";
    // Length counts UTF-16 units, not bytes: astral is 200 bytes but 100 units and passes, one
    // more letter makes 101. A no-break space at the end is refused like a plain one.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"DESKTOP-42", true},    {hundred, true},   {hundred + "a", false}, {astral, true},
        {astral + "a", false},   {"name ", false},  {" name", false},       {"na me", true},
        {"name\xC2\xA0", false}, {"na\"me", false}, {"na\\me", false},      {"na\tme", false},
        {"na\xC2\x85me", false}, {"", false},       {"\xFF", false},
    };
    for (const auto& [text, good] : cases) EXPECT_EQ(check_display_name(text), good) << text;
}

}  // namespace
}  // namespace velmir::agent
