#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "file/media_types.hpp"

namespace velmir::agent::file {
namespace {

TEST(MediaTypes, ByTheLastExtensionInAnyCase) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/home/a/Q3 report.pdf", "application/pdf"},
        {"archive.tar.gz", "application/gzip"},
        {"Photo.JPEG", "image/jpeg"},
        {"notes.TXT", "text/plain"},
        {"slides.pptx",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"x.7z", "application/x-7z-compressed"},
        {"C:\\dir\\file.md", "text/markdown"},
        {".bashrc", std::nullopt},
        {"README", std::nullopt},
        {"trailing.", std::nullopt},
        {"unknown.velmir", std::nullopt},
        {"/", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"bad.\xff", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const auto type = mime_type_for_name(name);
        EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, expected) << name;
    }
}

}  // namespace
}  // namespace velmir::agent::file
