// The generated configuration: the one declared window, the policy, the isolation frame's
// settings, and the run key whose draw must never fail quietly.
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmir::agent {
namespace {

// Compares the declared window field by field with the expected values; a deliberate change to the
// window in build_app_context has to be repeated here.
TEST(AppContext, DeclaresOneHiddenMainWindowOfItsSize) {
    const auto context = build_app_context(main_asset_table());
    // front() on an empty vector is undefined, so a wrong count must end the test before the next
    // line.
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Velmir");
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.inner_size, (shell_fw::LogicalSize{560, 720}));
    EXPECT_EQ(main.min_inner_size, (shell_fw::LogicalSize{420, 520}));
    EXPECT_FALSE(main.max_inner_size);
    EXPECT_TRUE(main.resizable && main.decorations && main.taskbar && main.focusable);
    EXPECT_FALSE(main.always_on_top || main.transparent);
    EXPECT_EQ(context.identifier, "com.velmir.agent");
    EXPECT_EQ(context.product_name, "Velmir Agent");
    EXPECT_TRUE(context.freeze_prototype);
}

TEST(AppContext, PolicyHasItsTenDirectives) {
    const std::string policy(kContentSecurityPolicy);
    // Ten directives joined by semicolons need nine of them, so a trailing semicolon or an
    // eleventh directive breaks the count even if the ten texts below are all found.
    EXPECT_EQ(std::count(policy.begin(), policy.end(), ';'), 9);
    for (const char* directive :
         {"default-src 'self'", "script-src 'self'", "style-src 'self'", "img-src 'self'",
          "font-src 'self'", "connect-src 'none'", "object-src 'none'", "base-uri 'none'",
          "form-action 'none'", "frame-ancestors 'none'"}) {
        EXPECT_NE(policy.find(directive), std::string::npos) << directive;
    }
}

TEST(AppContext, IsolationSchemeAndKeyTextAreBuildUuids) {
    const auto context = build_app_context(main_asset_table());
    const std::string& scheme = context.isolation.scheme;
    // 10 characters of "isolation-" plus 36 of UUID text make 46. The assertion also keeps
    // substr(10) below within the string.
    ASSERT_EQ(scheme.size(), 46u);
    EXPECT_TRUE(scheme.starts_with("isolation-"));
    for (const std::string& uuid : {scheme.substr(10), context.isolation.key_text}) {
        ASSERT_EQ(uuid.size(), 36u);
        for (std::size_t i = 0; i < uuid.size(); ++i) {
            // The 8-4-4-4-12 grouping puts the dashes at 8, then 8+5=13, 18 and 23.
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // The conditional binds more loosely than &&, so both character tests belong to the
            // non-dash branch. isxdigit accepts A to F as well, hence the extra check that keeps
            // the text in lower case.
            EXPECT_TRUE(dash ? uuid[i] == '-' : std::isxdigit(uuid[i]) && !std::isupper(uuid[i]))
                << uuid;
        }
    }
    EXPECT_NE(scheme.substr(10), context.isolation.key_text);
    ASSERT_NE(context.isolation.pages, nullptr);
    EXPECT_NE(context.isolation.pages->find("/index.html"), nullptr);
    EXPECT_NE(context.isolation.pages->find("/index.js"), nullptr);
}

// Two contexts from the same process must share the scheme and key text but not the key bytes, so
// the key has to be drawn inside each build_app_context call and not held in a constant or a
// static.
TEST(AppContext, EachStartDrawsItsOwnKey) {
    const auto first = build_app_context(main_asset_table());
    const auto second = build_app_context(main_asset_table());
    ASSERT_NE(first.isolation.key, nullptr);
    const auto a = first.isolation.key->bytes();
    const auto b = second.isolation.key->bytes();
    // This form of std::equal takes its length from the first range alone, so it relies on both
    // keys being equally long.
    EXPECT_FALSE(std::equal(a.begin(), a.end(), b.begin()));
    EXPECT_EQ(first.isolation.scheme, second.isolation.scheme);
    EXPECT_EQ(first.isolation.key_text, second.isolation.key_text);
}

TEST(AppContextDeathTest, AFailedOrShortRandomDrawEndsTheProcess) {
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
    // Both the exit code 1 and the text on standard error have to match.
    EXPECT_EXIT(draw_isolation_key([](std::span<std::uint8_t>) { return false; }),
                ::testing::ExitedWithCode(1), "no random key");
    // A source that fills part of the key and says so is no better.
    EXPECT_EXIT(draw_isolation_key([](std::span<std::uint8_t> out) {
                    // The first 16 bytes look like a usable key, so only the returned false can
                    // tell the caller that the draw failed.
                    std::fill(out.begin(), out.begin() + 16, std::uint8_t{7});
                    return false;
                }),
                ::testing::ExitedWithCode(1), "no random key");
}

TEST(AppContext, DefaultIconIsSixteenSquarePixelsOfRgba) {
    const auto& icon = default_window_icon();
    EXPECT_EQ(icon.width, 16);
    EXPECT_EQ(icon.height, 16);
    // 16 x 16 pixels at 4 bytes each make 1024.
    EXPECT_EQ(icon.rgba.size(), 1024u);
    // A buffer of the right size that was never filled would be all zeros, a fully transparent
    // icon, and would pass the size checks above.
    EXPECT_TRUE(
        std::any_of(icon.rgba.begin(), icon.rgba.end(), [](std::uint8_t v) { return v != 0; }));
}

}  // namespace
}  // namespace velmir::agent
