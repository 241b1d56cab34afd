// The token the app hands a program it asks to show something: it vouches for the person's last
// press in one of the app's windows, with the very time the toolkit gave the window manager for
// that press, and the launch is announced under it, so that the window manager lets the other
// program's window come to the front.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness.hpp"
#include "shell-fw/launch_token.hpp"
#include "test_desktop.hpp"
#include "x11_root.hpp"

namespace velmir::shell_fw {
namespace {

TEST(LaunchToken, CarriesTheTimeOfTheLastPressInTheApp) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    // As on a person's desktop: the window manager reads the press times.
    const auto window_manager = test::start_window_manager();
    ASSERT_TRUE(window_manager);
    // A start id of the test's own launcher would stand for a press the app never saw.
    ::unsetenv("DESKTOP_STARTUP_ID");
    App app = Builder().build(test::test_context(true));
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        auto main = handle.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(test::wait_for_page(*main));
        // The page runs before its window shows it: the window shows once the page has loaded.
        std::optional<std::uint64_t> xid;
        ASSERT_TRUE(test::wait_until([&] {
            const auto visible = main->is_visible();
            const auto native = main->native_handle();
            if (!visible || !*visible || !native) return false;
            xid = *native;
            return true;
        }));
        // Nothing pressed yet: no action to vouch for.
        EXPECT_EQ(launch_token(handle), std::nullopt);

        const test::WindowRect rect = test::x_geometry(*xid);
        const std::regex form("[A-Za-z0-9._-]+-" + std::to_string(::getpid()) +
                              "-[A-Za-z0-9._-]+-[0-9]+_TIME([0-9]+)");
        std::vector<std::string> tokens;
        std::uint32_t before = 0;
        for (int press = 0; press < 2; ++press) {
            ASSERT_EQ(
                test::run_tool({"xdotool", "mousemove", std::to_string(rect.x + rect.width / 2),
                                std::to_string(rect.y + rect.height / 2), "click", "1"})
                    .status,
                0);
            std::uint32_t pressed = 0;
            ASSERT_TRUE(test::wait_until([&] {
                pressed = test::user_time_of(*xid);
                return pressed != 0 && pressed != before;
            }));
            const test::StartupMessages announced;
            ASSERT_TRUE(announced.ok());
            const auto token = launch_token(handle, std::chrono::milliseconds(300));
            ASSERT_TRUE(token);
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(*token, parts, form)) << *token;
            EXPECT_EQ(std::stoul(parts[1].str()), pressed) << *token;
            tokens.push_back(*token);
            before = pressed;
            // Announced under that id, so that the window manager takes its time for the
            // launch's; ended, the program asked never having shown a window under it.
            const auto sent = [&](const test::StartupMessage& message) {
                const auto seen = announced.messages();
                return std::find(seen.begin(), seen.end(), message) != seen.end();
            };
            const char* name = g_get_application_name();
            ASSERT_NE(name, nullptr);
            EXPECT_TRUE(test::wait_until([&] {
                return sent({"new", {{"ID", *token}, {"NAME", name}, {"SCREEN", "0"}}});
            })) << *token;
            EXPECT_TRUE(test::wait_until([&] {
                return sent({"remove", {{"ID", *token}}});
            })) << *token;
        }
        // Each token is an id of its own.
        EXPECT_NE(tokens[0], tokens[1]);
    });
    ASSERT_TRUE(outcome);
}

}  // namespace
}  // namespace velmir::shell_fw
