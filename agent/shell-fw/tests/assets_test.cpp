// Page tables made by the build-time packer, read back, and the policies built from them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "page_server.hpp"
#include "shell-fw/app.hpp"
#include "shell-fw/assets.hpp"

namespace velmir::test {
// Both tables come back by reference, which lets a test keep their addresses in an AppContext
// instead of copying them.
const shell_fw::AssetTable& test_pages();
const shell_fw::AssetTable& test_isolation_pages();
}  // namespace velmir::test

namespace velmir::shell_fw {

namespace {

// Binary mode keeps every byte as stored, so the text can be compared with an unpacked asset
// exactly. A file that cannot be opened gives an empty string rather than an error, and the
// comparison with a non-empty asset then fails.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(VELMIR_SOURCE_DIR) + "/agent/shell-fw/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the table's order, which the policy tests rely on when they join the hashes by index.
// Entries with an empty value are skipped.
std::vector<std::string> values(std::span<const CspHash> hashes, HashKind kind) {
    std::vector<std::string> out;
    for (const auto& hash : hashes) {
        if (hash.kind == kind && !hash.value.empty()) out.emplace_back(hash.value);
    }
    return out;
}

TEST(Assets, EveryFileDecompressesToItsBytesUnderItsPath) {
    const AssetTable& table = test::test_pages();
    for (const char* name : {"page.js", "style.css", "other.html"}) {
        auto content = read_asset(table, std::string("/") + name);
        // Table paths start with a slash, as in a request; the names without it serve for the
        // source folder.
        ASSERT_TRUE(content) << name;
        EXPECT_EQ(*content, source_file(std::string("tests/pages/") + name)) << name;
    }
    EXPECT_EQ(read_asset(table, "/absent.js").error(), AssetError::NotFound);
    // The lookup is exact: page.js is in the table, but only under its path with the leading
    // slash.
    EXPECT_EQ(read_asset(table, "page.js").error(), AssetError::NotFound);
    // Counts all that was packed, so adding or removing a test page means changing this number.
    EXPECT_EQ(table.entries.size(), 6u);
}

TEST(Assets, CorruptStoredBytesAreReportedNotServed) {
    const std::uint8_t garbage[] = {1, 2, 3, 4};
    const AssetEntry entries[] = {{"/x.js", garbage, 10}};
    const AssetTable table{entries, {}, {}};
    // The path matches, so the lookup succeeds and the error can only come from unpacking the four
    // bytes.
    EXPECT_EQ(read_asset(table, "/x.js").error(), AssetError::Corrupt);
}

TEST(Assets, ScriptFilesHashForEveryPageAndInlineScriptsForTheirPage) {
    const AssetTable& table = test::test_pages();
    const auto every = values(table.every_page, HashKind::Script);
    ASSERT_EQ(every.size(), 2u);  // page.js, stalled.js
    for (const std::string& hash : every) {
        // The value carries its own quotes, ready to paste into a policy: 2 quotes, 7 characters
        // of sha256- and 44 of base64 for a 32-byte digest make 53.
        EXPECT_EQ(hash.size(), 53u);
        EXPECT_TRUE(hash.starts_with("'sha256-"));
    }
    // index.html holds one inline script (which the policy must not let run: the test page's
    // inline script is not a frame page); other.html none.
    EXPECT_EQ(values(table.page_hashes("/index.html"), HashKind::Script).size(), 1u);
    EXPECT_TRUE(values(table.page_hashes("/other.html"), HashKind::Script).empty());
}

TEST(Assets, FramePagesCarryTheFrameworkScriptFirstAndTheHookInline) {
    const AssetTable& frame = test::test_isolation_pages();
    auto page = read_asset(frame, "/index.html");
    ASSERT_TRUE(page);
    const std::size_t framework = page->find("window.__VELMIR_ISOLATION__;");
    const std::size_t charset = page->find("<meta charset");
    const std::size_t hook = page->find("window.__VELMIR_ISOLATION_HOOK__ = function");
    // A missing text gives npos, the largest size_t, which would make the comparisons below
    // meaningless for the framework script.
    ASSERT_NE(framework, std::string::npos);
    EXPECT_LT(framework, charset);
    EXPECT_LT(charset, hook);
    // The hook's code now stands in the page itself, so no reference to its file may remain.
    EXPECT_EQ(page->find("src=\"./index.js\""), std::string::npos);
    // One hash for the framework script and one for the hook.
    EXPECT_EQ(values(frame.page_hashes("/index.html"), HashKind::Script).size(), 2u);
}

TEST(Assets, ContentTypesFollowTheExtension) {
    // Only the last extension counts: /page.html.bak is judged by .bak, not .html. An unknown or
    // absent extension falls back to application/octet-stream.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html"},
        {"/assets/main-Bk3zzJNI.js", "text/javascript"},
        {"/assets/main.css", "text/css"},
        {"/halbrenix-icon.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/data.json", "application/json"},
        {"/font.woff2", "font/woff2"},
        {"/noextension", "application/octet-stream"},
        {"/page.html.bak", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, PolicySourcesAreAddedToTheirDirectiveOrToACopyOfTheDefault) {
    const std::string policy = "default-src 'self'; script-src 'self'; frame-ancestors 'none'";
    EXPECT_EQ(add_policy_sources(policy, "script-src", "'sha256-x'"),
              "default-src 'self'; script-src 'self' 'sha256-x'; frame-ancestors 'none'");
    // An explicit frame-src replaces default-src for frames, so the new directive starts with the
    // default's 'self' to keep what was allowed before.
    EXPECT_EQ(add_policy_sources(policy, "frame-src", "isolation-1:"),
              "default-src 'self'; script-src 'self'; frame-ancestors 'none'; "
              "frame-src 'self' isolation-1:");
    // With no source to add, not even a copy of the default appears.
    EXPECT_EQ(add_policy_sources(policy, "style-src", ""), policy);
    // The keyword 'none' only has meaning alone in a source list, so it is dropped from the copy.
    EXPECT_EQ(add_policy_sources("default-src 'none'", "script-src", "'sha256-y'"),
              "default-src 'none'; script-src 'sha256-y'");
    // Empty directives and stray spaces vanish when the policy is put together again.
    EXPECT_EQ(add_policy_sources(" img-src 'self' ;; ", "img-src", "data:"),
              "img-src 'self' data:");
}

TEST(Assets, PagePoliciesListTheTableHashesTheFrameSchemeAndTheCallAddress) {
    AppContext context;
    // It has no frame-src or connect-src, so both are built from default-src.
    context.content_security_policy = "default-src 'self'; script-src 'self'; style-src 'self'";
    context.assets = &test::test_pages();
    context.isolation.pages = &test::test_isolation_pages();
    context.isolation.scheme = "isolation-abc";
    const std::string policy = app_page_policy(context, "/index.html");
    const auto every = values(context.assets->every_page, HashKind::Script);
    const auto own = values(context.assets->page_hashes("/index.html"), HashKind::Script);
    ASSERT_EQ(every.size(), 2u);
    // Hashes shared by every page come before the page's own, and new directives go at the end.
    // The scheme is stored without its colon, which the policy adds.
    EXPECT_EQ(policy, "default-src 'self'; script-src 'self' " + every[0] + " " + every[1] + " " +
                          own[0] +
                          "; style-src 'self'; frame-src 'self' isolation-abc:;"
                          " connect-src 'self' app://localhost/__velmir/call");

    const std::string frame = frame_page_policy(context.isolation, "/index.html");
    const auto inline_scripts =
        values(context.isolation.pages->page_hashes("/index.html"), HashKind::Script);
    // The frame starts from 'none' throughout, so only its two inline scripts may run, and only
    // app: pages may embed it.
    EXPECT_EQ(frame,
              "default-src 'none'; base-uri 'none'; form-action 'none'; "
              "frame-ancestors app:; script-src " +
                  inline_scripts[0] + " " + inline_scripts[1]);
}

}  // namespace
}  // namespace velmir::shell_fw
