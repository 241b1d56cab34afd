/*
 * Holds is_valid_mime_type to one table of texts it must accept and one it must refuse; a failing
 * check prints the text it was about.
 */
#include "base/data_kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir {
namespace {

TEST(MimeType, FollowsTheMediaTypeRule) {
    const char* const accepted[] = {"application/vnd.ms-excel", "a/b", "text/plain",
                                    "0a/9!#$&+-.^_"};
    for (const char* text : accepted) EXPECT_TRUE(is_valid_mime_type(text)) << text;
    const std::string refused[] = {"image/PNG",
                                   "text/plain; charset=utf-8",
                                   "text/",
                                   "/plain",
                                   "text",
                                   "a/b/c",
                                   std::string(64, 'a') + "/b",
                                   "a/" + std::string(64, 'b'),
                                   "-a/b",
                                   "a/.b",
                                   ""};
    for (const std::string& text : refused) EXPECT_FALSE(is_valid_mime_type(text)) << text;
    // The longest type and subtype that pass have 63 characters each. The refused table has 64 on
    // either side of the slash, so together they pin the limit.
    EXPECT_TRUE(is_valid_mime_type(std::string(63, 'a') + "/" + std::string(63, 'b')));
}

}  // namespace
}  // namespace velmir
