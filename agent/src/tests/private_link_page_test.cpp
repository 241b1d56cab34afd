// The page that hands a private link to the browser: what it holds, whatever the link holds, and
// where it lies, readable by this account alone and gone with its folder once dropped.
#include "app/private_link_page.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_folder.hpp"

namespace velmir::agent {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope (unset with none), and puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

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
    const std::string plain(private_link_page_text("https://dash.example/s"));
    const auto quotes = std::count(plain.begin(), plain.end(), '"');
    for (const Case& c : cases) {
        const std::string page(private_link_page_text(c.link));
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
    test::TempFolder runtime;
    test::TempFolder temporary;
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    // A runtime folder that others may enter is not used.
    test::TempFolder open_runtime;
    ASSERT_EQ(::chmod(open_runtime.path().c_str(), 0755), 0);
    const ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    struct Case {
        std::string what;
        std::optional<std::string> runtime_folder;
        fs::path expected_in;
    };
    const Case cases[] = {
        {"the runtime folder", runtime.path().string(), runtime.path()},
        {"no runtime folder", std::nullopt, temporary.path()},
        {"a runtime folder others may enter", open_runtime.path().string(), temporary.path()},
    };
    for (const Case& c : cases) {
        const ScopedVariable variable("XDG_RUNTIME_DIR", c.runtime_folder);
        std::string path;
        {
            auto page = PrivateLinkPage::write("https://dash.example/s?state=x");
            ASSERT_TRUE(page) << c.what;
            path = page->path();
            const fs::path folder = fs::path(path).parent_path();
            EXPECT_EQ(folder.parent_path(), c.expected_in) << c.what;
            EXPECT_TRUE(folder.filename().string().starts_with("velmir-sign-in-")) << c.what;
            struct stat file {};
            struct stat holder {};
            ASSERT_EQ(::lstat(path.c_str(), &file), 0) << c.what;
            ASSERT_EQ(::lstat(folder.c_str(), &holder), 0) << c.what;
            EXPECT_TRUE(S_ISREG(file.st_mode)) << c.what;
            EXPECT_EQ(file.st_mode & 07777, 0600U) << c.what;
            EXPECT_EQ(file.st_uid, ::geteuid()) << c.what;
            EXPECT_EQ(holder.st_mode & 07777, 0700U) << c.what;
            EXPECT_EQ(read_all(path),
                      std::string(private_link_page_text("https://dash.example/s?state=x")))
                << c.what;
            // Moved, the page stays; the one it came from removes nothing.
            PrivateLinkPage moved(std::move(*page));
            EXPECT_EQ(moved.path(), path);
            EXPECT_TRUE(fs::exists(path)) << c.what;
        }
        EXPECT_FALSE(fs::exists(fs::path(path).parent_path())) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}

TEST(PrivateLinkPage, NowhereToWriteIsInternal) {
    const ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedVariable tmpdir("TMPDIR", "/nonexistent/velmir-no-temporary-folder");
    auto page = PrivateLinkPage::write("https://dash.example/s");
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().code, "internal");
}

}  // namespace
}  // namespace velmir::agent
