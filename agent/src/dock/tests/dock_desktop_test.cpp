// The Dock and the tools panel in the whole agent (the driver beside a real engine and the test
// gateway) on the test desktop (openbox, the accessibility bus, the agent's toolkit answering
// over it as on a user's desktop) with a panel along the bottom of the screen, so that the work
// area is not the screen. Screenshots go to $VELMIR_SHOTS_DIR (default <build>/shots/assist-ui).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_driver.hpp"
#include "agent_on_test_desktop.hpp"
#include "gateway_test_suite.hpp"
#include "test_desktop.hpp"

namespace velmir::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kScreenWidth = 1920;  // the test desktop's screen
constexpr int kScreenHeight = 1080;
constexpr int kPanel = 40;
constexpr int kDock = 44;

std::string shots_folder() {
    const char* chosen = std::getenv("VELMIR_SHOTS_DIR");
    std::string folder =
        chosen != nullptr ? chosen : std::string(VELMIR_BINARY_DIR) + "/shots/assist-ui";
    std::filesystem::create_directories(folder);
    return folder;
}

std::optional<json> read_json_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    json parsed = json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The agent's window of that label as the driver lists it; null when it is not open.
json window_of(AgentDriver& driver, const std::string& label) {
    for (const auto& window : driver.windows())
        if (window["label"] == label) return window;
    return nullptr;
}

// Whether the Dock comes up visible with its corner at (x, y) within 10 s.
bool dock_comes_up_at(AgentDriver& driver, int x, int y) {
    return eventually(
        [&] {
            const json dock = window_of(driver, "dock");
            return dock.is_object() && dock["visible"] == true && dock["x"] == x && dock["y"] == y;
        },
        10s);
}

// The popup menu the toolkit shows on screen now, as {x, y, width, height}; none while none shows.
std::optional<WindowRect> popup_menu_on_screen() {
    std::istringstream children(run_tool({"xwininfo", "-root", "-children"}).out);
    for (std::string line; std::getline(children, line);) {
        const auto at = line.find("0x");
        if (at == std::string::npos) continue;
        std::string id;
        std::istringstream(line.substr(at)) >> id;
        if (run_tool({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out.find("POPUP_MENU") ==
            std::string::npos)
            continue;
        const std::string info = run_tool({"xwininfo", "-id", id}).out;
        if (info.find("IsViewable") == std::string::npos) continue;
        WindowRect rect;
        std::istringstream lines(info);
        for (std::string field; std::getline(lines, field);) {
            const auto colon = field.find(':');
            if (colon == std::string::npos) continue;
            std::string key = field.substr(0, colon);
            key.erase(0, key.find_first_not_of(' '));
            const std::string value = field.substr(colon + 1);
            if (key == "Absolute upper-left X") rect.x = std::stoi(value);
            if (key == "Absolute upper-left Y") rect.y = std::stoi(value);
            if (key == "Width") rect.width = std::stoi(value);
            if (key == "Height") rect.height = std::stoi(value);
        }
        if (rect.width > 0 && rect.height > 0) return rect;
    }
    return std::nullopt;
}

class DockOnTheDesktop : public GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        config_ = std::make_unique<TempFolder>();
        AgentDriver::Options options;
        options.environment = {"XDG_CONFIG_HOME=" + config_->path()};
        driver_ = start_agent_on_test_desktop(gateway(), options);
        // A task bar of 40 pixels.
        DesktopChild::Options piped;
        piped.pipe_stdout = true;
        panel_ = std::make_unique<DesktopChild>(
            std::vector<std::string>{
                "/usr/bin/python3",
                std::string(VELMIR_SOURCE_DIR) + "/tests/desktop/strut_panel.py",
                std::to_string(kPanel)},
            piped);
        ASSERT_EQ(panel_->read_line(20s), "ready");
        ASSERT_TRUE(eventually(
            [] {
                return run_tool({"xprop", "-root", "_NET_WORKAREA"}).out.find("0, 0, 1920, 1040") !=
                       std::string::npos;
            },
            10s));
    }
    void TearDown() override {
        if (driver_) driver_->quit();
        driver_.reset();
        panel_.reset();
    }

    std::filesystem::path prefs_file() const {
        return std::filesystem::path(config_->path()) / "velmir" / "assist.json";
    }
    std::optional<json> saved() const { return read_json_file(prefs_file()); }
    bool saved_at(int x, int y) const {
        const auto prefs = saved();
        return prefs && (*prefs)["dock_x"] == x && (*prefs)["dock_y"] == y;
    }
    void shot(const std::string& name) const {
        const std::string path = shots_folder() + "/" + name;
        const ToolRun run =
            run_tool({"/usr/bin/python3",
                      std::string(VELMIR_SOURCE_DIR) + "/tests/desktop/screen_shot.py", path});
        EXPECT_EQ(run.status, 0) << path;
    }
    std::string dock_xid() const {
        const ToolRun found = run_tool({"xdotool", "search", "--name", "^Velmir Dock$"});
        std::istringstream lines(found.out);
        std::string xid;
        lines >> xid;
        return xid;
    }

    // "Hide the Dock" clicked in the Dock's menu, popped up at the pointer over the Dock at (x, y)
    // (its last item).
    void choose_hide_the_dock(int x, int y) {
        ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(x + kDock / 2),
                            std::to_string(y + kDock / 2)})
                      .status,
                  0);
        EXPECT_EQ(driver_->run("dock_action", {{"action", "menu"}}, "dock")["ok"], true);
        std::optional<WindowRect> menu;
        ASSERT_TRUE(eventually([&] { return (menu = popup_menu_on_screen()).has_value(); }, 10s));
        ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(menu->x + menu->width / 2),
                            std::to_string(menu->y + menu->height - 14)})
                      .status,
                  0);
        std::this_thread::sleep_for(200ms);  // the item lights up under the pointer first
        ASSERT_EQ(run_tool({"xdotool", "click", "1"}).status, 0);
    }

    std::unique_ptr<TempFolder> config_;
    std::unique_ptr<AgentDriver> driver_;
    std::unique_ptr<DesktopChild> panel_;
};

// On a loaded desktop the window manager places the Dock late: the place it had before that (the
// screen's corner) is never saved, and the place the window manager gives it is, though no move
// is reported for a window's first placement.
TEST_F(DockOnTheDesktop, ItsFirstPlaceIsSavedOnceTheWindowManagerGaveIt) {
    AgentDriver& driver = *driver_;
    const int corner_x = kScreenWidth - kDock - 16;
    const int corner_y = kScreenHeight - kPanel - kDock - 16;
    {
        const HeldStill held(TestDesktop::shared().window_manager());
        ASSERT_TRUE(held.stopped());
        EXPECT_EQ(driver.value("assist_set", {{"dock", "true"}})["dock"], true);
        ASSERT_TRUE(eventually([&] { return window_of(driver, "dock")["visible"] == true; }, 10s));
        // Past the pause after which a place is saved, several times over.
        std::this_thread::sleep_for(1500ms);
        const auto early = saved();
        ASSERT_TRUE(early.has_value());
        EXPECT_FALSE(early->contains("dock_x") && (*early)["dock_x"].is_number())
            << "saved before the window manager placed the Dock: " << early->dump();
    }
    ASSERT_TRUE(dock_comes_up_at(driver, corner_x, corner_y)) << driver.windows().dump();
    EXPECT_TRUE(eventually([&] { return saved_at(corner_x, corner_y); }, 10s))
        << (saved() ? saved()->dump() : "no file");
}

TEST_F(DockOnTheDesktop, ShownAtTheWorkAreasCornerKeptInsideAndOpensTheToolsPanel) {
    AgentDriver& driver = *driver_;
    // Shown 16 px in from the work area's corner (above the task bar), its place saved after the
    // moves pause.
    const auto status = driver.value("assist_set", {{"dock", "true"}});
    EXPECT_EQ(status["dock"], true);
    const int corner_x = kScreenWidth - kDock - 16;
    const int corner_y = kScreenHeight - kPanel - kDock - 16;
    ASSERT_TRUE(dock_comes_up_at(driver, corner_x, corner_y)) << driver.windows().dump();
    EXPECT_FALSE(window_of(driver, "dock")["focused"].get<bool>());
    ASSERT_TRUE(eventually([&] { return saved_at(corner_x, corner_y); }, 10s))
        << (saved() ? saved()->dump() : "no file");
    EXPECT_EQ((*saved())["dock"], true);
    driver.wait_window("dock");
    driver.capture("dock", shots_folder() + "/dock.png");

    // Moved half off the screen (over the task bar): pulled back into the work area, and saved.
    const std::string xid = dock_xid();
    ASSERT_FALSE(xid.empty());
    ASSERT_EQ(run_tool({"xdotool", "windowmove", xid, std::to_string(kScreenWidth - kDock / 2),
                        std::to_string(kScreenHeight - kDock / 2)})
                  .status,
              0);
    const int inside_x = kScreenWidth - kDock;
    const int inside_y = kScreenHeight - kPanel - kDock;
    ASSERT_TRUE(eventually(
        [&] {
            const json dock = window_of(driver, "dock");
            return dock["x"] == inside_x && dock["y"] == inside_y;
        },
        10s))
        << driver.windows().dump();
    ASSERT_TRUE(eventually([&] { return saved_at(inside_x, inside_y); }, 10s))
        << (saved() ? saved()->dump() : "no file");

    // A click on the Dock opens the panel beside it: above (no room below), 10 px away, its
    // middle at the Dock's right edge as far as the screen allows.
    const std::string centre_x = std::to_string(inside_x + kDock / 2);
    const std::string centre_y = std::to_string(inside_y + kDock / 2);
    ASSERT_EQ(run_tool({"xdotool", "mousemove", centre_x, centre_y, "click", "1"}).status, 0);
    ASSERT_TRUE(eventually(
        [&] {
            const json tools = window_of(driver, "tools");
            return tools.is_object() && tools["visible"] == true && tools["focused"] == true;
        },
        15s))
        << driver.windows().dump();
    driver.wait_window("tools");
    ASSERT_TRUE(eventually(
        [&] {
            const json tools = window_of(driver, "tools");
            return tools["x"] == kScreenWidth - 340 &&
                   tools["y"].get<int>() + tools["height"].get<int>() + 10 == inside_y;
        },
        10s))
        << driver.windows().dump();
    const int height = window_of(driver, "tools")["height"].get<int>();
    EXPECT_GE(height, 200);
    EXPECT_LE(height, 520);
    driver.capture("tools", shots_folder() + "/tools.png");
    shot("tools-beside-dock.png");

    // A click elsewhere (the main window) takes the focus away: the panel hides.
    const json main = window_of(driver, "main");
    ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(main["x"].get<int>() + 100),
                        std::to_string(main["y"].get<int>() + 200), "click", "1"})
                  .status,
              0);
    EXPECT_TRUE(eventually([&] { return window_of(driver, "tools")["visible"] == false; }, 10s))
        << driver.windows().dump();

    // The menu, popped up at the pointer over the Dock.
    ASSERT_EQ(run_tool({"xdotool", "mousemove", centre_x, centre_y}).status, 0);
    EXPECT_EQ(driver.run("dock_action", {{"action", "menu"}}, "dock")["ok"], true);
    std::this_thread::sleep_for(500ms);  // the menu's own appearance, for the picture only
    shot("dock-menu.png");
    ASSERT_EQ(run_tool({"xdotool", "key", "Escape"}).status, 0);
}

// The Dock on this desktop, which composites nothing: a clear pixel would show black, so the Dock
// is an opaque tile with no black edge. Under a compositing manager it is round again (its page
// unmarked), and a tile once more when the compositor ends.
TEST_F(DockOnTheDesktop, WithoutACompositorTheDockIsAnOpaqueTile) {
    constexpr const char* kCompositor = "/usr/bin/xcompmgr";
    if (::access(kCompositor, X_OK) != 0)
        GTEST_FAIL() << "this test needs a compositing manager: " << kCompositor
                     << " (scripts/setup.sh installs it)";
    AgentDriver& driver = *driver_;
    driver.value("assist_set", {{"dock", "true"}});
    driver.wait_window("dock");
    const std::string xid = dock_xid();
    ASSERT_FALSE(xid.empty());
    const WindowRect dock = x_geometry(std::stoull(xid));
    ASSERT_EQ(dock.width, kDock);
    const auto marked = [&] {
        return driver.script("dock",
                             "return document.documentElement.hasAttribute('data-opaque-window');");
    };
    const auto no_black_edge = [&] {
        std::size_t black = 0;
        EXPECT_TRUE(eventually([&] { return (black = black_on_edges(dock)) == 0; }, 10s))
            << black << " black pixels on the Dock's edges";
    };
    EXPECT_EQ(marked(), true);
    // The tile itself shows (the Dock's blue beside its icon) once its first frame is on screen.
    EXPECT_TRUE(eventually(
        [&] {
            const auto pixel = screen_pixels({dock.x + 8, dock.y + kDock / 2, 1, 1});
            return pixel.size() == 1 && (pixel[0] == 0x1d3b6f || pixel[0] == 0x24498a);
        },
        10s));
    no_black_edge();
    EXPECT_TRUE(save_screen_area(shots_folder() + "/screen-dock-without-compositor.png", dock));
    {
        DesktopChild compositor({kCompositor}, {});
        EXPECT_TRUE(eventually([&] { return marked() == false; }, 10s));
        std::this_thread::sleep_for(500ms);  // the compositor's first frame, for the picture only
        EXPECT_TRUE(save_screen_area(shots_folder() + "/screen-dock-with-compositor.png", dock));
    }
    EXPECT_TRUE(eventually([&] { return marked() == true; }, 10s));
    no_black_edge();
}

// The page asks for heights; the X server ends with the panel exactly that high (clamped to
// 200..520), above the Dock 10 pixels away, whatever order of grows and shrinks came before.
TEST_F(DockOnTheDesktop, ToolsPanelTakesEachAskedHeightAndStaysBesideTheDock) {
    AgentDriver& driver = *driver_;
    driver.value("assist_set", {{"dock", "true"}});
    const int dock_x = kScreenWidth - kDock - 16;
    const int dock_y = kScreenHeight - kPanel - kDock - 16;
    ASSERT_TRUE(dock_comes_up_at(driver, dock_x, dock_y));
    driver.wait_window("dock");
    EXPECT_EQ(x_geometry(window_of(driver, "dock")["xid"].get<std::uint64_t>()),
              (WindowRect{dock_x, dock_y, kDock, kDock}));
    ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(dock_x + kDock / 2),
                        std::to_string(dock_y + kDock / 2), "click", "1"})
                  .status,
              0);
    ASSERT_TRUE(eventually([&] { return window_of(driver, "tools")["visible"] == true; }, 15s));
    driver.wait_window("tools");
    const std::uint64_t xid = window_of(driver, "tools")["xid"].get<std::uint64_t>();
    ASSERT_NE(xid, 0u);
    // The page asks for its own height once shown, and again once its first look (signed out
    // here) replaces the loading one: let the window take that look's height (within the 2 px
    // the page lets pass, in 200..520) before the table's asks, or a late ask of the page would
    // undo one of the table's.
    driver.wait_for("tools",
                    "document.querySelector('[data-section=\"loading\"]').hidden && "
                    "!document.querySelector('[data-section=\"signed-out\"]').hidden && "
                    "Math.abs(innerHeight - Math.min(520, Math.max(200, Math.ceil("
                    "document.getElementById('head').getBoundingClientRect().height + "
                    "document.getElementById('inner').scrollHeight + 2)))) < 2");
    WindowRect last;
    int same = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const WindowRect now = x_geometry(xid);
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 10;
        },
        10s));

    struct Case {
        const char* what;
        std::vector<std::string> asked;  // one right after the other
        int height;                      // what the last one gives
    };
    for (const Case& c : {
             Case{"grow", {"420"}, 420},
             Case{"shrink", {"260"}, 260},
             Case{"shrink right after a grow", {"480", "230"}, 230},
             Case{"the same size again", {"230", "230"}, 230},
             Case{"grow right after a shrink", {"210", "470"}, 470},
             Case{"below the lowest", {"150"}, 200},
             Case{"above the highest", {"600"}, 520},
             Case{"shrink below the lowest right after the highest", {"900", "-5"}, 200},
             Case{"a fraction", {"300.5"}, 301},
             Case{"back and forth", {"330", "510", "205", "400", "250"}, 250},
         }) {
        for (const std::string& value : c.asked) {
            EXPECT_EQ(
                driver.run("tools_action", {{"action", "resize"}, {"value", value}}, "tools")["ok"],
                true)
                << c.what;
        }
        // Above the Dock (no room below it), 10 px away; its middle at the Dock's right edge as
        // far as the screen allows.
        const WindowRect wanted{kScreenWidth - 340, dock_y - 10 - c.height, 340, c.height};
        EXPECT_TRUE(eventually([&] { return x_geometry(xid) == wanted; }, 10s))
            << c.what << ": " << text_of(x_geometry(xid)) << " instead of " << text_of(wanted);
    }
}

TEST_F(DockOnTheDesktop, TurnedOffItIsHiddenAndComesBackAtItsSavedPlace) {
    AgentDriver& driver = *driver_;
    driver.value("assist_set", {{"dock", "true"}});
    const int corner_x = kScreenWidth - kDock - 16;
    const int corner_y = kScreenHeight - kPanel - kDock - 16;
    ASSERT_TRUE(eventually([&] { return saved_at(corner_x, corner_y); }, 10s));
    driver.wait_window("dock");

    EXPECT_EQ(driver.value("assist_set", {{"dock", "false"}})["dock"], false);
    ASSERT_TRUE(eventually([&] { return window_of(driver, "dock")["visible"] == false; }, 10s))
        << driver.windows().dump();
    ASSERT_TRUE(saved());
    EXPECT_EQ((*saved())["dock"], false);
    EXPECT_EQ((*saved())["dock_x"], corner_x);

    // On again: the same window at the saved place.
    driver.value("assist_set", {{"dock", "true"}});
    EXPECT_TRUE(dock_comes_up_at(driver, corner_x, corner_y));
}

TEST_F(DockOnTheDesktop, HideTheDockClickedInItsMenuHidesAndSavesIt) {
    AgentDriver& driver = *driver_;
    driver.value("assist_set", {{"dock", "true"}});
    const int corner_x = kScreenWidth - kDock - 16;
    const int corner_y = kScreenHeight - kPanel - kDock - 16;
    ASSERT_TRUE(eventually([&] { return saved_at(corner_x, corner_y); }, 10s));
    driver.wait_window("dock");

    choose_hide_the_dock(corner_x, corner_y);

    EXPECT_TRUE(eventually([&] { return window_of(driver, "dock")["visible"] == false; }, 10s))
        << driver.windows().dump();
    ASSERT_TRUE(eventually([&] { return saved() && (*saved())["dock"] == false; }, 10s))
        << (saved() ? saved()->dump() : "no file");
    // Its place is kept for the next time it is shown.
    EXPECT_EQ((*saved())["dock_x"], corner_x);
    EXPECT_EQ((*saved())["dock_y"], corner_y);
    EXPECT_EQ(driver.value("assist_prefs")["dock"], false);
}

// Where no tray host runs (none does on this desktop), the Dock and Desktop Assist are the ways
// back to a closed main window. Once the last of them goes, the window shows again rather than
// leave the agent running with nothing to reach it by; while one is left, it stays hidden.
// (Desktop Assist turned off from its popup: assist_desktop_test.cpp.)
TEST_F(DockOnTheDesktop, TheClosedMainWindowShowsAgainOnceTheLastWayBackToItGoes) {
    AgentDriver& driver = *driver_;
    const int corner_x = kScreenWidth - kDock - 16;
    const int corner_y = kScreenHeight - kPanel - kDock - 16;
    const auto main_visible = [&] { return window_of(driver, "main")["visible"]; };
    const auto close_main_behind_the_dock = [&] {
        driver.value("assist_set", {{"dock", "true"}});
        ASSERT_TRUE(dock_comes_up_at(driver, corner_x, corner_y)) << driver.windows().dump();
        driver.wait_window("dock");
        ASSERT_TRUE(close_window(window_of(driver, "main")["xid"].get<std::uint64_t>()));
        ASSERT_TRUE(eventually([&] { return main_visible() == false; }, 10s))
            << driver.windows().dump();
    };

    // The Dock hidden from its menu, Desktop Assist off: the last way back has gone.
    ASSERT_EQ(driver.value("assist_prefs")["enabled"], false);
    close_main_behind_the_dock();
    choose_hide_the_dock(corner_x, corner_y);
    EXPECT_TRUE(eventually([&] { return main_visible() == true; }, 10s)) << driver.windows().dump();
    EXPECT_EQ(window_of(driver, "dock")["visible"], false);
    EXPECT_TRUE(eventually([&] { return saved() && (*saved())["dock"] == false; }, 10s));

    // The same with Desktop Assist on: a way back is left, and the window stays hidden. (The
    // look at the ways back is queued on the window thread before the Dock's hiding, which this
    // listing of the windows follows.)
    ASSERT_EQ(driver.value("assist_set", {{"enabled", "true"}})["running"], true);
    close_main_behind_the_dock();
    choose_hide_the_dock(corner_x, corner_y);
    ASSERT_TRUE(eventually([&] { return window_of(driver, "dock")["visible"] == false; }, 10s));
    EXPECT_EQ(main_visible(), false) << driver.windows().dump();
    EXPECT_TRUE(eventually([&] { return saved() && (*saved())["dock"] == false; }, 10s));
}

// Bad input gets "bad_input", and nothing is saved or changed.
TEST_F(DockOnTheDesktop, BadInputIsRefusedAndChangesNothing) {
    AgentDriver& driver = *driver_;
    driver.value("assist_set", {{"enabled", "false"}});
    const auto before = saved();
    ASSERT_TRUE(before);
    const auto prefs_before = driver.value("assist_prefs");
    struct Case {
        std::string command;
        json args;
        std::string window;
    };
    for (const Case& c : {
             Case{"assist_set", {{"enabled", "yes"}}, "main"},
             Case{"assist_set", {{"enabled", "True"}}, "main"},
             Case{"assist_set", {{"copyFallback", "true"}, {"dock", "maybe"}}, "main"},
             Case{"assist_set", {{"dock", ""}}, "main"},
             Case{"assist_unblock", {{"app", ""}}, "main"},
             Case{"assist_unblock", {{"app", "   "}}, "main"},
             Case{"assist_unblock", {{"app", "say\"hi"}}, "main"},
             Case{"assist_unblock", {{"app", "back\\slash"}}, "main"},
             Case{"assist_unblock", {{"app", std::string(81, 'a')}}, "main"},
             Case{"assist_unblock", {{"app", "caf\xc3\xa9"}}, "main"},
             Case{"dock_action", {{"action", "close"}}, "dock"},
             Case{"dock_action", {{"action", "OPEN"}}, "dock"},
             Case{"tools_action", {{"action", "resize"}, {"value", "abc"}}, "tools"},
             Case{"tools_action", {{"action", "resize"}, {"value", ""}}, "tools"},
             Case{"tools_action", {{"action", "resize"}, {"value", " 300"}}, "tools"},
             Case{"tools_action", {{"action", "resize"}, {"value", "0x20"}}, "tools"},
             Case{"tools_action", {{"action", "resize"}}, "tools"},
             Case{"tools_action", {{"action", "shrink"}}, "tools"},
         }) {
        if (c.window != "main") driver.open_window(c.window);
        const auto answer = driver.run(c.command, c.args, c.window);
        EXPECT_EQ(answer["ok"], false) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer["error"]["code"], "bad_input") << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(driver.value("assist_prefs"), prefs_before);

    // Unreadable heights that are numbers change nothing and are no error.
    for (const char* value : {"NaN", "inf", "-infinity"}) {
        EXPECT_EQ(
            driver.run("tools_action", {{"action", "resize"}, {"value", value}}, "tools")["ok"],
            true)
            << value;
    }
    // "IN" is no known state: answered like no `seen`, with the state as it is.
    const auto answer = driver.run("dock_wait", {{"seen", "IN"}}, "dock");
    EXPECT_EQ(answer["value"]["signed_in"], false) << answer.dump();
}

}  // namespace
}  // namespace velmir::test
