// Choosing the file in the whole agent on a desktop with a window manager: the system's file
// dialog typed into with xdotool, files dropped on the main window, the Dock and the tools panel,
// and files named on the command line; and the output shown in a file manager already running.
// Pictures go to $VELMIR_SHOTS_DIR (default <build>/shots/files).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "agent_driver.hpp"
#include "gateway_test_suite.hpp"
#include "test_desktop.hpp"

namespace velmir::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string shots_folder() {
    const char* chosen = std::getenv("VELMIR_SHOTS_DIR");
    std::string folder =
        chosen != nullptr ? chosen : std::string(VELMIR_BINARY_DIR) + "/shots/files";
    fs::create_directories(folder);
    return folder;
}

// What the whole screen shows, as a PNG in the shots folder.
void shot(const std::string& name) {
    const ToolRun run = run_tool({"/usr/bin/python3",
                                  std::string(VELMIR_SOURCE_DIR) + "/tests/desktop/screen_shot.py",
                                  shots_folder() + "/" + name});
    EXPECT_EQ(run.status, 0) << name;
}

json window_of(AgentDriver& driver, const std::string& label) {
    for (const auto& window : driver.windows())
        if (window["label"] == label) return window;
    return nullptr;
}

// The Dock as the agent shows it, then the tools panel opened from it as a click does: it shows
// with its page and the focus.
void open_dock_and_tools(AgentDriver& driver) {
    driver.value("assist_set", {{"dock", "true"}});
    driver.wait_window("dock");
    driver.value("dock_action", {{"action", "open"}}, "dock");
    driver.wait_window("tools");
    ASSERT_TRUE(eventually([&] { return window_of(driver, "tools")["focused"] == true; }, 10s))
        << driver.windows().dump();
}

// The X windows of the top-level windows with exactly this title.
std::set<std::uint64_t> windows_titled(const std::string& title) {
    std::istringstream lines(run_tool({"xdotool", "search", "--name", "^" + title + "$"}).out);
    std::set<std::uint64_t> found;
    for (std::uint64_t xid = 0; lines >> xid;) found.insert(xid);
    return found;
}

// The X window of the top-level window with exactly this title; empty when there is none yet.
std::string window_titled(const std::string& title) {
    const std::set<std::uint64_t> found = windows_titled(title);
    return found.empty() ? std::string() : std::to_string(*found.begin());
}

class FileChoiceOnTheDesktop : public GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        driver_ = std::make_unique<AgentDriver>(gateway(), agent_options());
        ASSERT_TRUE(window_manager_);
        fs::create_directory(files_);
        // Signed in, so that the main window's page takes files.
        gateway().call({{"op", "account"}, {"email", "ada@example.org"}, {"password", "pw-7"}});
        driver_->sign_in("ada@example.org", "pw-7");
        // The page chose its view as its start and this sign-in raced, and a page that chose the
        // sign-in form stays there: loaded again, it shows the signed-in view that takes files.
        // The old page is marked, so that only the new one can meet the wait.
        driver_->script("main",
                        "window.velmirOldPage = true; setTimeout(() => location.reload(), 0);"
                        "return true;");
        driver_->wait_for("main",
                          "window.velmirOldPage === undefined && "
                          "document.querySelector('[data-view=\"main\"]')?.hidden === false");
    }
    void TearDown() override {
        if (driver_) driver_->quit();
        driver_.reset();
        window_manager_.reset();
    }

    // The agent on a desktop whose window manager runs before it, as on a person's desktop:
    // one started later takes the focus from the agent's first window, and a tools panel that
    // loses the focus hides.
    AgentDriver::Options agent_options() {
        AgentDriver::Options options;
        options.environment = {"XDG_CONFIG_HOME=" + config_.path()};
        options.before_agent = [this] { window_manager_ = start_window_manager(); };
        return options;
    }

    fs::path make_file(const std::string& name, const std::string& bytes) const {
        const fs::path path = files_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The dialog with this title, once it is up and holds the keyboard.
    std::string wait_for_dialog(const std::string& title) {
        std::string xid;
        EXPECT_TRUE(eventually([&] { return !(xid = window_titled(title)).empty(); }, 20s))
            << title;
        if (xid.empty()) return xid;
        EXPECT_EQ(run_tool({"xdotool", "windowactivate", "--sync", xid}).status, 0);
        return xid;
    }

    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers"};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_EQ(run_tool(argv).status, 0);
    }

    // Types the path into the dialog's location field and opens it.
    void choose_in_dialog(const fs::path& path) const {
        keys({"ctrl+l"});
        ASSERT_EQ(run_tool({"xdotool", "type", "--delay", "30", path.string()}).status, 0);
        std::this_thread::sleep_for(300ms);  // the field's completion settles before Return
        keys({"Return"});
    }

    // The call's answer once the keys are pressed in its dialog. Pressed again, with the keyboard
    // given to the dialog first, while the dialog stays up and the call has not settled: on a
    // loaded desktop a key can arrive before the dialog holds the keyboard, and a typed character
    // can be lost.
    nlohmann::ordered_json answered_after(std::future<nlohmann::ordered_json>& call,
                                          const std::string& title,
                                          const std::function<void()>& press) const {
        for (int attempt = 0; attempt < 4; ++attempt) {
            press();
            if (call.wait_for(10s) == std::future_status::ready) break;
            const std::string xid = window_titled(title);
            if (xid.empty()) break;  // the dialog went: its answer is on its way
            run_tool({"xdotool", "windowactivate", "--sync", xid});
        }
        return call.get();
    }

    TempFolder config_;
    TempFolder folder_;
    fs::path files_ = fs::path(folder_.path()) / "files";
    std::unique_ptr<AgentDriver> driver_;
    std::unique_ptr<DesktopChild> window_manager_;
};

TEST_F(FileChoiceOnTheDesktop, TheDialogGivesTheChosenFileAndCancelKeepsThePendingOne) {
    AgentDriver& driver = *driver_;
    open_dock_and_tools(*driver_);
    const fs::path plain = make_file("plain report", "hello");  // a name without a dot
    const fs::path sealed = make_file("Q3 Plan.VELMIR", std::string("VELMIRF\x01", 8) + "rest");

    struct Case {
        std::string window;
        std::string mode;
        std::string title;
        fs::path file;
        bool decrypt;
    };
    const Case cases[] = {
        {"main", "encrypt", "Choose a file to encrypt", plain, false},
        {"tools", "decrypt", "Choose a .velmir file to decrypt", sealed, true},
    };
    nlohmann::ordered_json earlier = driver.value("file_dropped");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " " + c.mode);
        if (c.window == "tools") {
            // The main window's dialog took the focus, and the panel hid as it should.
            ASSERT_TRUE(
                eventually([&] { return window_of(driver, "tools")["visible"] == false; }, 10s))
                << driver.windows().dump();
            driver.value("dock_action", {{"action", "open"}}, "dock");
            driver.wait_window("tools");
        }
        // Escape: nothing chosen, and the earlier pending file stays.
        auto cancelled = driver.start("file_browse", {{"mode", c.mode}}, c.window, 60s);
        ASSERT_FALSE(wait_for_dialog(c.title).empty());
        if (c.window == "tools") {
            // The panel lost the focus to its own dialog, and stays up well past the delay after
            // which a panel that lost the focus hides.
            std::this_thread::sleep_for(1500ms);
            EXPECT_EQ(window_of(driver, "tools")["visible"], true) << driver.windows().dump();
            shot("file-dialog-decrypt.png");
        }
        const auto none = answered_after(cancelled, c.title, [&] { keys({"Escape"}); });
        EXPECT_EQ(none.dump(), R"({"ok":true,"value":null})");
        EXPECT_EQ(driver.value("file_dropped").dump(), earlier.dump());

        // A path typed and opened: the pending file, as file_dropped answers it too.
        auto chosen = driver.start("file_browse", {{"mode", c.mode}}, c.window, 60s);
        ASSERT_FALSE(wait_for_dialog(c.title).empty());
        const auto answer = answered_after(chosen, c.title, [&] { choose_in_dialog(c.file); });
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        const nlohmann::ordered_json expected{{"name", c.file.filename().string()},
                                              {"size", fs::file_size(c.file)},
                                              {"decrypt", c.decrypt},
                                              {"start_for", nullptr}};
        EXPECT_EQ(answer["value"].dump(), expected.dump());
        EXPECT_EQ(driver.value("file_dropped").dump(), expected.dump());
        EXPECT_TRUE(window_titled(c.title).empty());
        earlier = expected;
    }

    // A mode the dialog does not know shows no dialog at all.
    const auto refused = driver.run("file_browse", {{"mode", "Decrypt"}}, "main");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"]["code"], "bad_input");
}

// What reached the agent after the drop, once the page that was told asked for it.
json dropped_after(AgentDriver& driver, const json& before) {
    json now;
    eventually(
        [&] {
            now = driver.run("file_dropped");
            return now.dump() != before.dump();
        },
        20s);
    return now;
}

// file_dropped's answer after a drop is the one a case expects: a refusal by its code, a file by
// the members the case names.
void expect_dropped(const json& after, const json& answer) {
    if (answer.contains("code")) {
        ASSERT_EQ(after["ok"], false) << after.dump();
        EXPECT_EQ(after["error"]["code"], answer["code"]);
        return;
    }
    ASSERT_EQ(after["ok"], true) << after.dump();
    ASSERT_TRUE(after["value"].is_object()) << after.dump();
    for (const auto& [key, value] : answer.items()) EXPECT_EQ(after["value"][key], value) << key;
}

TEST_F(FileChoiceOnTheDesktop, FilesDroppedOnTheWindowsBecomeThePendingFile) {
    AgentDriver& driver = *driver_;
    open_dock_and_tools(*driver_);
    const fs::path notes = make_file("notes.txt", "hello");
    const fs::path sealed = make_file("plan b.velmir", std::string("VELMIRF\x01", 8) + "rest!");
    const fs::path other = make_file("other.txt", "x");
    const fs::path folder = files_ / "a folder";
    fs::create_directory(folder);

    struct Case {
        std::string window;
        std::vector<fs::path> files;
        json answer;  // what file_dropped answers after the drop
    };
    const json not_a_file{{"code", "not_a_file"}};
    const Case cases[] = {
        {"main", {notes}, {{"name", "notes.txt"}, {"size", 5}, {"decrypt", false}}},
        {"dock", {notes, other}, not_a_file},
        {"tools", {sealed}, {{"name", "plan b.velmir"}, {"size", 13}, {"decrypt", true}}},
        {"tools", {folder}, not_a_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " " + c.files.front().filename().string());
        if (c.window == "dock") {
            // Dropped on the Dock, the hidden panel comes up to show it.
            ASSERT_EQ(window_of(driver, "tools")["visible"], false) << driver.windows().dump();
        }
        const json before = driver.run("file_dropped");
        std::vector<std::string> paths;
        for (const fs::path& file : c.files) paths.push_back(file.string());
        driver.drop_files(c.window, paths);
        const json after = dropped_after(driver, before);
        expect_dropped(after, c.answer);
        const std::string told = c.window == "main" ? "main" : "tools";
        EXPECT_TRUE(eventually([&] { return window_of(driver, told)["visible"] == true; }, 10s))
            << driver.windows().dump();
        if (c.window == "main") {
            // The main window came up with the focus: the panel lost it and hides by itself. Not
            // asked to close through its page: the panel may be gone before the page is asked.
            EXPECT_TRUE(
                eventually([&] { return window_of(driver, "main")["focused"] == true; }, 10s))
                << driver.windows().dump();
            ASSERT_TRUE(
                eventually([&] { return window_of(driver, "tools")["visible"] == false; }, 10s))
                << driver.windows().dump();
        }
        if (c.window == "tools" && !c.answer.contains("code")) {
            driver.capture("tools", shots_folder() + "/tools-dropped-file.png");
        }
    }
}

// A drag from another program: a small GTK window that offers the dragged addresses as a file
// manager does ("text/uri-list"), dragged with the mouse through XTest; its place on screen.
class DragSource {
  public:
    DragSource(const std::vector<std::string>& uris, int x, int y) {
        std::vector<std::string> argv{
            "/usr/bin/python3",
            std::string(VELMIR_SOURCE_DIR) + "/tests/desktop/drag_source.py",
            "--x",
            std::to_string(x),
            "--y",
            std::to_string(y)};
        argv.insert(argv.end(), uris.begin(), uris.end());
        process_ = std::make_unique<DesktopChild>(
            argv, DesktopChild::Options{.pipe_stdin = true, .pipe_stdout = true});
        const auto ready = process_->read_line(20s);
        if (!ready) throw std::runtime_error("the drag source did not come up");
        const json place = json::parse(*ready);
        area_ = {place["x"], place["y"], place["width"], place["height"]};
    }

    // Presses in the source, moves to (x, y) a step at a time as a hand does, lingers there (the
    // web view answers each move of a drag only after its page has), releases; whether the
    // target took the drop, as the source was told.
    bool drag_to(int x, int y) {
        const int from_x = area_.x + area_.width / 2;
        const int from_y = area_.y + area_.height / 2;
        move(from_x, from_y);
        EXPECT_EQ(run_tool({"xdotool", "mousedown", "1"}).status, 0);
        constexpr int kSteps = 16;
        for (int step = 1; step <= kSteps; ++step) {
            move(from_x + (x - from_x) * step / kSteps, from_y + (y - from_y) * step / kSteps);
            std::this_thread::sleep_for(30ms);
        }
        // A loaded machine's web view answers a move only after a second or more; a release
        // before its answer is a drop it never agreed to.
        for (int wiggle = 0; wiggle < 8; ++wiggle) {
            move(x + wiggle % 2, y);
            std::this_thread::sleep_for(250ms);
        }
        EXPECT_EQ(run_tool({"xdotool", "mouseup", "1"}).status, 0);
        const auto ended = process_->read_line(20s);
        return ended && json::parse(*ended).value("dropped", false);
    }

  private:
    static void move(int x, int y) {
        EXPECT_EQ(run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).status,
                  0);
    }

    std::unique_ptr<DesktopChild> process_;
    WindowRect area_;
};

// Dragged from another program with the mouse, onto the main window's file area and onto the
// Dock: the file arrives as a chosen one does; an address that names no file here is skipped, so
// that a drop of nothing else is refused as one that holds no file.
TEST_F(FileChoiceOnTheDesktop, AFileDraggedFromAnotherProgramArrives) {
    AgentDriver& driver = *driver_;
    open_dock_and_tools(*driver_);
    const fs::path notes = make_file("drag notes.txt", "hello");
    const fs::path sealed = make_file("plan c.velmir", std::string("VELMIRF\x01", 8) + "rest!");

    struct Case {
        std::string window;
        std::string uri;
        json answer;  // what file_dropped answers after the drop
    };
    // Each case's answer differs from the one before it: a drop that never arrived leaves the
    // earlier answer, and must not pass for the expected one.
    const Case cases[] = {
        {"main", file_uri(notes), {{"name", "drag notes.txt"}, {"size", 5}}},
        {"main", "https://example.org/report.pdf", {{"code", "not_a_file"}}},
        {"dock", file_uri(sealed), {{"name", "plan c.velmir"}, {"decrypt", true}}},
        {"main", "file://elsewhere.example/home/u/notes.txt", {{"code", "not_a_file"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " " + c.uri);
        const json window = window_of(driver, c.window);
        ASSERT_TRUE(window.is_object());
        const WindowRect target = x_geometry(window["xid"].get<std::uint64_t>());
        // The main window's file area lies across its middle; the Dock is one button.
        const int x = target.x + target.width / 2;
        const int y = target.y + target.height / 2;
        const json before = driver.run("file_dropped");
        // On a loaded machine a drag released before the web view's page answered its moves is
        // refused at the X level; a person drags again. A drop refused every time still fails
        // here, and one the source saw taken must arrive.
        bool dropped = false;
        for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
            DragSource source({c.uri}, 20, 20);
            if (c.window == "main") {
                ASSERT_EQ(run_tool({"xdotool", "windowactivate", "--sync",
                                    std::to_string(window["xid"].get<std::uint64_t>())})
                              .status,
                          0);
            }
            dropped = source.drag_to(x, y);
        }
        EXPECT_TRUE(dropped) << "the target refused the drop";
        expect_dropped(dropped_after(driver, before), c.answer);
        if (c.window == "dock") {
            EXPECT_TRUE(
                eventually([&] { return window_of(driver, "tools")["visible"] == true; }, 10s));
        }
    }
}

// Pressing on a file in a file manager takes the focus from the tools panel before the file is
// dragged anywhere: the panel stays while the button is held, takes the file dropped on it and
// stays with it. A drag let go elsewhere lets it hide.
TEST_F(FileChoiceOnTheDesktop, AFileDraggedOntoTheToolsPanelArrives) {
    AgentDriver& driver = *driver_;
    const fs::path notes = make_file("panel notes.txt", "hello panel");
    const auto tools_is = [&](const char* state, bool value) {
        return eventually([&] { return window_of(driver, "tools")[state] == value; }, 10s);
    };
    const json before = driver.run("file_dropped");
    bool dropped = false;
    // As in the drags onto the other windows, a drop a loaded web view refused is made again.
    for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
        // The file manager is up before the panel is opened from the Dock, as on a desktop.
        DragSource source({file_uri(notes)}, 20, 20);
        if (attempt == 0) {
            open_dock_and_tools(*driver_);
        } else {
            ASSERT_TRUE(tools_is("visible", false)) << driver.windows().dump();
            driver.value("dock_action", {{"action", "open"}}, "dock");
            ASSERT_TRUE(tools_is("focused", true)) << driver.windows().dump();
        }
        const WindowRect panel = x_geometry(window_of(driver, "tools")["xid"].get<std::uint64_t>());
        dropped = source.drag_to(panel.x + panel.width / 2, panel.y + panel.height / 2);
    }
    ASSERT_TRUE(dropped) << "the panel refused the drop";
    expect_dropped(dropped_after(driver, before), {{"name", "panel notes.txt"}, {"size", 11}});
    // The file brought the panel the focus: it stays with the file.
    EXPECT_TRUE(tools_is("focused", true)) << driver.windows().dump();
    EXPECT_EQ(window_of(driver, "tools")["visible"], true);
    driver.capture("tools", shots_folder() + "/tools-dragged-file.png");

    // Dragged onto no window at all: once the button is let go, the panel hides.
    DragSource elsewhere({file_uri(notes)}, 20, 20);
    ASSERT_TRUE(tools_is("visible", false)) << driver.windows().dump();
    driver.value("dock_action", {{"action", "open"}}, "dock");
    ASSERT_TRUE(tools_is("focused", true)) << driver.windows().dump();
    // A corner of the screen that none of the agent's windows covers.
    std::vector<WindowRect> taken;
    for (const auto& window : driver.windows()) {
        if (window["visible"] == true)
            taken.push_back(x_geometry(window["xid"].get<std::uint64_t>()));
    }
    const std::pair<int, int> corners[] = {{1880, 1040}, {40, 1040}, {1880, 40}};
    const auto bare = std::find_if(std::begin(corners), std::end(corners), [&](auto corner) {
        return std::none_of(taken.begin(), taken.end(), [&](const WindowRect& rect) {
            return rect.contains(corner.first, corner.second);
        });
    });
    ASSERT_NE(bare, std::end(corners));
    EXPECT_FALSE(elsewhere.drag_to(bare->first, bare->second));
    EXPECT_TRUE(tools_is("visible", false)) << driver.windows().dump();
}

// A file named on the command line, at start or by a later launch, is shown in the tools panel at
// the pointer, and the main window is left as it was: hidden. A path that does not exist is a
// refusal the panel shows, naming the file.
TEST_F(FileChoiceOnTheDesktop, AFileOnTheCommandLineOpensTheToolsPanel) {
    const fs::path missing = files_ / "gone away.pdf";
    const fs::path notes = make_file("notes.txt", "hello");
    driver_->quit();
    driver_.reset();
    window_manager_.reset();
    AgentDriver::Options options = agent_options();
    options.arguments = {"--file", missing.string()};
    options.first_window = "tools";
    driver_ = std::make_unique<AgentDriver>(gateway(), options);
    ASSERT_TRUE(window_manager_);
    AgentDriver& driver = *driver_;
    EXPECT_EQ(window_of(driver, "main")["visible"], false) << driver.windows().dump();
    const auto refused = driver.run("file_dropped", json::object(), "tools");
    ASSERT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_EQ(refused["error"]["code"], "file_io");
    driver.sign_in("ada@example.org", "pw-7");

    struct Case {
        std::vector<std::string> arguments;
        int pointer_x, pointer_y;
        bool below;         // room for the panel below the pointer
        std::string shown;  // what the panel's page shows once told
    };
    const std::string message = refused["error"]["message"];
    const std::string error_line = "document.querySelector('#error-line')";
    const std::string note_line = "document.querySelector('#note-line')";
    const std::string card = "document.querySelector('#file-slot')";
    const Case cases[] = {
        {{"--file", notes.string()},
         500,
         300,
         true,
         card + ".textContent.includes('notes.txt') && " + error_line + ".hidden"},
        {{"--file", missing.string()},
         200,
         1000,
         false,
         "!" + note_line + ".hidden && " + error_line + ".hidden && " + note_line +
             ".textContent === " + json("“gone away.pdf” was not taken: " + message).dump()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.at(1));
        driver.value("tools_action", {{"action", "close"}}, "tools");
        ASSERT_TRUE(
            eventually([&] { return window_of(driver, "tools")["visible"] == false; }, 10s));
        ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(c.pointer_x),
                            std::to_string(c.pointer_y)})
                      .status,
                  0);
        launch_agent_again(VELMIR_AGENT_PROGRAM, c.arguments);
        ASSERT_TRUE(eventually([&] { return window_of(driver, "tools")["visible"] == true; }, 20s))
            << driver.windows().dump();
        driver.wait_for("tools", c.shown);
        const json tools = window_of(driver, "tools");
        const json main = window_of(driver, "main");
        EXPECT_EQ(main["visible"], false) << driver.windows().dump();
        // Centred on the pointer, 10 pixels below it when it fits there, else above it (by its
        // height when shown, which the page may have changed since: at least the panel's least
        // height of 200 and the 10 pixels).
        const int width = tools["width"];
        EXPECT_EQ(tools["x"], c.pointer_x + 1 - width / 2) << tools.dump();
        if (c.below) {
            EXPECT_EQ(tools["y"], c.pointer_y + 11) << tools.dump();
        } else {
            EXPECT_LE(tools["y"], c.pointer_y - 210) << tools.dump();
        }
        if (c.arguments.at(1) == missing.string()) {
            driver.capture("tools", shots_folder() + "/tools-command-line-missing.png");
        }
    }
}

// A file manager hands every chosen file to one launch: the panel shows the first, and names the
// others it did not take, each with its reason, so that none goes without a word.
TEST_F(FileChoiceOnTheDesktop, SeveralFilesInOneLaunchShowTheFirstAndNameTheOthers) {
    const fs::path first = make_file("first.txt", "one");
    const fs::path second = make_file("second 50%.txt", "two");
    AgentDriver& driver = *driver_;
    launch_agent_again(VELMIR_AGENT_PROGRAM, {"--file", first.string(), "--file",
                                              "file://" + files_.string() + "/second%2050%25.txt",
                                              "--file", "sftp://host/share/third.pdf"});
    ASSERT_TRUE(eventually([&] { return window_of(driver, "tools")["visible"] == true; }, 20s))
        << driver.windows().dump();
    // Another computer's file is named with its own reason.
    const std::string note =
        "“second 50%.txt” was not taken: Velmir protects one file at a time. Choose it again when "
        "the current file is done. “third.pdf” was not taken: Drop one file at a time. Folders "
        "cannot "
        "be protected; zip them first.";
    driver.wait_for("tools",
                    "document.querySelector('#file-slot').textContent.includes('first.txt') && "
                    "!document.querySelector('#note-line').hidden && "
                    "document.querySelector('#note-line').textContent === " +
                        json(note).dump());
    // The panel grows to the note's height: the picture once it holds its size.
    int height = 0;
    EXPECT_TRUE(eventually(
        [&] {
            const int before = std::exchange(height, window_of(driver, "tools")["height"]);
            std::this_thread::sleep_for(300ms);
            return before == height && height == window_of(driver, "tools")["height"];
        },
        10s));
    driver.capture("tools", shots_folder() + "/tools-several-files.png");
    // Named once: the file taken stays the pending one.
    EXPECT_EQ(driver.run("file_intake", json::object(), "tools")["value"]["not_taken"].dump(),
              "[]");
    EXPECT_EQ(driver.value("file_dropped", json::object(), "tools")["name"], "first.txt");
}

// A later launch made in a terminal: the names it types are in the terminal's folder, not in the
// running agent's, and every value after one flag is taken or named with its reason.
TEST_F(FileChoiceOnTheDesktop, ALaterLaunchTakesARelativeNameInItsOwnFolder) {
    AgentDriver& driver = *driver_;
    const fs::path terminal = files_ / "terminal";
    fs::create_directories(terminal);
    const std::string name = "relative " + std::to_string(::getpid()) + ".txt";
    std::ofstream(terminal / name) << "in the launch's folder";
    // The same name in the folder the running agent was started in (this test's): not the one.
    const fs::path agents = fs::current_path() / name;
    std::ofstream(agents) << "agent's";
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove(path); }
    } removed{agents};

    launch_agent_again(VELMIR_AGENT_PROGRAM,
                       {"--file", name, "sftp://host/share/far.pdf", "--file", "missing.txt"},
                       terminal.string());
    ASSERT_TRUE(eventually([&] { return window_of(driver, "tools")["visible"] == true; }, 20s))
        << driver.windows().dump();
    const std::string note =
        "“missing.txt” was not taken: Velmir protects one file at a time. Choose it again when "
        "the current file is done. “far.pdf” was not taken: Drop one file at a time. Folders "
        "cannot "
        "be protected; zip them first.";
    driver.wait_for("tools", "document.querySelector('#file-slot').textContent.includes(" +
                                 json(name).dump() +
                                 ") && !document.querySelector('#note-line').hidden && "
                                 "document.querySelector('#note-line').textContent === " +
                                 json(note).dump());
    const auto taken = driver.value("file_dropped", json::object(), "tools");
    EXPECT_EQ(taken["name"], name);
    EXPECT_EQ(taken["size"], std::string("in the launch's folder").size());
    driver.capture("tools", shots_folder() + "/tools-relative-and-refused.png");
}

// --- Show in folder ---------------------------------------------------------------------

const std::string kRevealGroup = "5d6e7f80-91a2-4b3c-8d4e-5f6a7b8c9d0e";

// Its place in the window manager's stacking, the lowest 0; -1 when it is not stacked (unmapped).
int place_of(std::uint64_t xid) {
    const std::vector<std::uint64_t> order = stacking_order();
    const auto found = std::find(order.begin(), order.end(), xid);
    return found == order.end() ? -1 : static_cast<int>(found - order.begin());
}

class FileRevealOnTheDesktop : public GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        fs::create_directory(files_);
        bus_ = std::make_unique<DesktopChild>(
            std::vector<std::string>{
                "/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                "--address=unix:path=" + (fs::path(folder_.path()) / "bus").string(), "--nofork",
                "--print-address"},
            DesktopChild::Options{.pipe_stdout = true});
        bus_address_ = bus_->read_line(10s).value_or("");
        ASSERT_FALSE(bus_address_.empty());
        AgentDriver::Options options;
        options.environment = {"XDG_CONFIG_HOME=" + config_.path(),
                               "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
        // The window manager runs before the agent, as on a person's desktop.
        options.before_agent = [this] { window_manager_ = start_window_manager(); };
        driver_ = std::make_unique<AgentDriver>(gateway(), options);
        ASSERT_TRUE(window_manager_);
        set_up_device();
    }
    void TearDown() override {
        if (driver_) driver_->quit();
        driver_.reset();
        window_manager_.reset();
    }

    // Signed in, this device registered and approved in the one group.
    void set_up_device() {
        gateway().call({{"op", "account"}, {"email", "ada@example.org"}, {"password", "pw-7"}});
        gateway().call({{"op", "group"},
                        {"groupId", kRevealGroup},
                        {"projectId", "files"},
                        {"name", "Files"},
                        {"projectName", "Acme"}});
        driver_->sign_in("ada@example.org", "pw-7");
        std::string token;
        const json sessions = gateway().call({{"op", "sessions"}});
        for (const auto& session : sessions["sessions"])
            if (session["live"] == true) token = session["token"];
        const auto answer =
            driver_->request({{"op", "engine"},
                              {"engine_op", "register_device"},
                              {"args", {{"bearer", token}, {"device_name", "Ada's laptop"}}},
                              {"bearer", false}});
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
        gateway().call({{"op", "approve"},
                        {"groupId", kRevealGroup},
                        {"deviceId", answer["value"]["device_id"]}});
    }

    // The file manager, already running with its window open when the person clicks.
    std::unique_ptr<DesktopChild> start_file_manager() {
        auto manager = std::make_unique<DesktopChild>(
            std::vector<std::string>{"/usr/bin/python3", VELMIR_FILE_MANAGER_STAND_IN,
                                     (fs::path(folder_.path()) / "shown").string(), "--window"},
            DesktopChild::Options{.pipe_stdout = true,
                                  .environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus_address_}});
        EXPECT_EQ(manager->read_line(20s), "ready");
        return manager;
    }

    // The tools panel opened from the Dock with the focus, a file encrypted in it as its page
    // does it, its "Show in folder" button showing.
    void encrypt_in_tools_panel(const fs::path& file) {
        open_dock_and_tools(*driver_);
        // The page takes files once it shows its tools (signed in, its groups loaded).
        driver_->wait_for("tools",
                          "document.querySelector('[data-section=\"tools\"]')?.hidden === false");
        driver_->drop_files("tools", {file.string()});
        driver_->wait_for("tools",
                          "document.querySelector('#file-slot .start')?.disabled === false");
        driver_->script("tools",
                        "document.querySelector('#file-slot .start').click(); return true;");
        driver_->wait_for("tools",
                          "[...document.querySelectorAll('#file-slot .actions button')]"
                          ".some((b) => b.textContent === 'Show in folder')");
    }

    // Clicks the panel's "Show in folder" as a hand does.
    void click_show_in_folder() {
        const json middle = driver_->script(
            "tools",
            "const b = [...document.querySelectorAll('#file-slot .actions button')]"
            "  .find((b) => b.textContent === 'Show in folder');"
            "b.scrollIntoView({block: 'nearest'});"
            "const box = b.getBoundingClientRect();"
            "return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];");
        ASSERT_TRUE(middle.is_array()) << middle.dump();
        const WindowRect panel =
            x_geometry(window_of(*driver_, "tools")["xid"].get<std::uint64_t>());
        ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(panel.x + middle[0].get<int>()),
                            std::to_string(panel.y + middle[1].get<int>()), "click", "1"})
                      .status,
                  0);
    }

    TempFolder config_;
    TempFolder folder_;
    fs::path files_ = fs::path(folder_.path()) / "files";
    std::unique_ptr<DesktopChild> bus_;
    std::string bus_address_;
    std::unique_ptr<AgentDriver> driver_;
    std::unique_ptr<DesktopChild> window_manager_;
};

// Twice, as the person comes back to the panel for the next file: the window the file manager
// opens for the folder (with the click's startup id, as a running file manager shows it) ends
// active and above the panel, which hides, rather than under it with the panel still active.
TEST_F(FileRevealOnTheDesktop, TheFileManagersWindowEndsInFrontOfTheToolsPanel) {
    const auto manager = start_file_manager();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path file = files_ / ("report " + std::to_string(round) + ".txt");
        std::ofstream(file) << "the quarterly figures";
        encrypt_in_tools_panel(file);
        const std::uint64_t tools = window_of(*driver_, "tools")["xid"];
        const std::set<std::uint64_t> before = windows_titled("Folder files");
        click_show_in_folder();
        std::uint64_t shown = 0;
        ASSERT_TRUE(eventually(
            [&] {
                for (const std::uint64_t xid : windows_titled("Folder files"))
                    if (!before.contains(xid)) shown = xid;
                return shown != 0;
            },
            20s))
            << "the file manager opened no window";
        const bool in_front = eventually(
            [&] {
                return active_window() == shown &&
                       (place_of(tools) < 0 || place_of(shown) > place_of(tools));
            },
            10s);
        shot("show-in-folder-" + std::to_string(round) + ".png");
        ASSERT_TRUE(in_front) << "active " << active_window() << ", the file manager's " << shown
                              << " at " << place_of(shown) << ", the tools panel at "
                              << place_of(tools);
        EXPECT_TRUE(eventually([&] { return window_of(*driver_, "tools")["visible"] == false; }))
            << driver_->windows().dump();
    }
}

}  // namespace
}  // namespace velmir::test
