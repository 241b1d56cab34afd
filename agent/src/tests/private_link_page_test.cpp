// The page that hands a private link to the browser: what it holds, whatever the link holds, and
// where it lies, readable by this account alone and gone with its folder once dropped.
#include "app/private_link_page.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.hpp"

namespace velmir::agent {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PrivateLinkPage, TheLinkIsForwardedToAndEscapedWhateverItHolds) {
    struct Case {
        std::string link;
        std::string escaped;
    };
    const Case cases[] = {
        {"https://dash.example/start?provider=github&port=4242&state=S-_1",
         "https://dash.example/start?provider=github&amp;port=4242&amp;state=S-_1"},
        {"https://dash.example/\"><script>alert(1)</script>",
         "https://dash.example/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"https://dash.example/it's;url=https://elsewhere.example",
         "https://dash.example/it&#39;s;url=https://elsewhere.example"},
        {"https://dash.example/&amp;", "https://dash.example/&amp;amp;"},
    };
    const std::string plain(app::private_link_page_text("https://dash.example/s"));
    const auto quotes = std::count(plain.begin(), plain.end(), '"');
    for (const Case& c : cases) {
        const std::string page(app::private_link_page_text(c.link));
        EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + c.escaped + "\">"),
                  std::string::npos)
            << c.link;
        EXPECT_NE(page.find("<a href=\"" + c.escaped + "\">"), std::string::npos) << c.link;
        // The link's own quotes and brackets never end an attribute or open an element.
        EXPECT_EQ(page.find("<script"), std::string::npos) << c.link;
        EXPECT_EQ(std::count(page.begin(), page.end(), '"'), quotes) << c.link;
    }
    // No script, no outside request: what a browser loads from it is the link alone.
    EXPECT_EQ(plain.find("src="), std::string::npos);
    EXPECT_NE(plain.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
}

TEST(PrivateLinkPage, WrittenForThisAccountAloneAndRemovedWithItsFolder) {
    test::TempFolder run;
    std::string path;
    {
        auto page = app::PrivateLinkPage::write(run.path(), "https://dash.example/s?state=x");
        ASSERT_TRUE(page);
        path = page->path();
        const fs::path folder = fs::path(path).parent_path();
        EXPECT_EQ(folder.parent_path(), run.path());
        EXPECT_TRUE(folder.filename().string().starts_with("sign-in-"));
        struct stat file {};
        struct stat holder {};
        ASSERT_EQ(::lstat(path.c_str(), &file), 0);
        ASSERT_EQ(::lstat(folder.c_str(), &holder), 0);
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_mode & 07777, 0600U);
        EXPECT_EQ(file.st_uid, ::geteuid());
        EXPECT_EQ(holder.st_mode & 07777, 0700U);
        EXPECT_EQ(read_all(path),
                  std::string(app::private_link_page_text("https://dash.example/s?state=x")));
        // Moved, the page stays; the one it came from removes nothing.
        app::PrivateLinkPage moved(std::move(*page));
        EXPECT_EQ(moved.path(), path);
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
    EXPECT_TRUE(fs::is_empty(run.path()));
}

TEST(PrivateLinkPage, NowhereToWriteIsInternal) {
    for (const fs::path& folder : {fs::path(), fs::path("/nonexistent/velmir-no-run-folder")}) {
        auto page = app::PrivateLinkPage::write(folder, "https://dash.example/s");
        ASSERT_FALSE(page) << folder;
        EXPECT_EQ(page.error().code, ipc_proto::ErrorCode::internal) << folder;
    }
}

}  // namespace
}  // namespace velmir::agent
