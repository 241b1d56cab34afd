/*
 * Checks how windows are found in front, brought there and waited for, using real test windows
 * under a window manager. Several tests go on to send a paste at once, because being in front is
 * only useful if the keys then land in that window and in no other. Others measure the time taken,
 * to tell a request refused outright from one that was waited for. All tests use the one shared
 * foreground object.
 */
#include "desktop/foreground_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/key_input.hpp"

#include "support/worker_thread_layers.hpp"

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;
using test::WorkerThreadLayers;

class ForegroundWindowTest : public ::testing::Test {
  protected:
    ForegroundWindow& foreground = *WorkerThreadLayers::shared().foreground;
};

TEST_F(ForegroundWindowTest, TheWindowInFrontAndItsProgram) {
    TestWindow window({.title = "Front", .x = 120, .y = 120, .accessible = true});
    window.activate();
    EXPECT_EQ(foreground.front_window(), WindowId{window.xid()});
    EXPECT_EQ(foreground.process_of(WindowId{window.xid()}), window.pid());
    // No window has no process, reported as 0.
    EXPECT_EQ(foreground.process_of(kNoWindow), 0);
}

TEST_F(ForegroundWindowTest, AWindowBehindIsBroughtToTheFront) {
    TestWindow behind({.title = "Behind", .x = 100, .y = 100, .accessible = true});
    TestWindow front({.title = "In front", .x = 400, .y = 300, .accessible = true});
    front.activate();
    // Makes sure the other window really is behind; otherwise the next call could succeed without
    // doing anything.
    ASSERT_EQ(foreground.front_window(), WindowId{front.xid()});
    EXPECT_TRUE(foreground.bring_to_front(WindowId{behind.xid()}));
    // Read without polling: a true result means the window is already in front.
    EXPECT_EQ(foreground.front_window(), WindowId{behind.xid()});
}

// The paste follows at once: the window brought back must be the one the keys reach, whichever
// window had them before, however often in a row.
TEST_F(ForegroundWindowTest, KeysSentAtOnceReachTheWindowBroughtToTheFront) {
    auto keys = make_xtest_key_input(*WorkerThreadLayers::shared().display);
    ASSERT_NE(keys, nullptr);
    TestWindow left({.title = "Left", .x = 100, .y = 100, .accessible = true});
    TestWindow right({.title = "Right", .x = 500, .y = 300, .accessible = true});
    TestWindow silent({.title = "Silent", .x = 300, .y = 500, .accessible = false});
    struct Case {
        TestWindow* from;
        TestWindow* to;
    };
    // Each step starts from the window the previous one ended on, and the chain goes into and out
    // of the window without accessibility as well as back and forth between the other two.
    const Case cases[] = {{&left, &right},   {&right, &left}, {&left, &silent},
                          {&silent, &right}, {&right, &left}, {&left, &right}};
    for (const Case& step : cases) {
        step.from->focus("entry");
        (void)step.from->keys();
        (void)step.to->keys();
        // Both windows' earlier keys were drained just above, so whatever is read from here on
        // comes from this step's paste.
        ASSERT_TRUE(foreground.bring_to_front(WindowId{step.to->xid()}));
        EXPECT_EQ(keys->send_paste_keystroke(), 4);
        std::vector<std::string> seen;
        EXPECT_TRUE(test::eventually([&] {
            // Reading the keys also takes them, so they are collected across the polls instead of
            // being read a second time.
            for (const auto& key : step.to->keys()) seen.push_back(key);
            return !seen.empty();
        })) << "brought to the front: window "
            << step.to->xid();
        EXPECT_EQ(seen, std::vector<std::string>{"ctrl+v"});
        // Checked after the target has its key, when a stray one would have had time to arrive.
        EXPECT_TRUE(step.from->keys().empty());
    }
}

TEST_F(ForegroundWindowTest, AWindowThatCannotComeToTheFrontIsGivenUpOn) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(foreground.bring_to_front(kNoWindow));
    // At once: not the wait a window that might still come is given.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 450ms);

    // The id outlives the inner scope, which ends the window, so afterwards it names a window that
    // is gone.
    std::uint64_t closed = 0;
    {
        TestWindow window({.title = "Closed", .x = 100, .y = 100, .accessible = true});
        closed = window.xid();
    }
    const auto tried = std::chrono::steady_clock::now();
    EXPECT_FALSE(foreground.bring_to_front(WindowId{closed}));
    const auto took = std::chrono::steady_clock::now() - tried;
    // The lower bound shows that a real-looking id gets the wait kNoWindow was spared; the upper
    // one shows that the wait ends.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(foreground.process_of(WindowId{closed}), 0);
}

// The wait sleeps until the window manager changes the front window: it ends when another program
// brings the awaited window forward while it waits, and gives up when no window it takes comes.
TEST_F(ForegroundWindowTest, AWaitForTheFrontEndsWhenTheWindowComesAndWhenItNeverDoes) {
    TestWindow awaited({.title = "Awaited", .x = 100, .y = 100, .accessible = true});
    TestWindow other({.title = "Other", .x = 400, .y = 300, .accessible = true});
    other.activate();
    ASSERT_EQ(foreground.front_window(), WindowId{other.xid()});
    // The delay lets the wait below begin before the window comes forward, so that it has to be
    // woken by the change.
    std::thread elsewhere([&] {
        std::this_thread::sleep_for(100ms);
        awaited.activate();
    });
    const bool came = foreground.await_front(
        [&](WindowId front) { return front == WindowId{awaited.xid()}; }, 10s);
    // Joined before any check, as the thread uses a local window and destroying an unjoined
    // std::thread ends the program.
    elsewhere.join();
    EXPECT_TRUE(came);
    EXPECT_EQ(foreground.front_window(), WindowId{awaited.xid()});

    // A condition that takes no window can only end by the time limit, and then gives false.
    EXPECT_FALSE(foreground.await_front([](WindowId) { return false; }, 300ms));
}

// Asked without a wait, a window comes to the front in the window manager's own time: it holds
// the front only once it has come, and then the keys sent at once reach it.
TEST_F(ForegroundWindowTest, AWindowAskedToTheFrontHoldsItOnceItCame) {
    auto keys = make_xtest_key_input(*WorkerThreadLayers::shared().display);
    ASSERT_NE(keys, nullptr);
    TestWindow asked({.title = "Asked", .x = 100, .y = 100, .accessible = true});
    TestWindow front({.title = "In front", .x = 400, .y = 300, .accessible = true});
    front.activate();
    ASSERT_EQ(foreground.front_window(), WindowId{front.xid()});
    EXPECT_TRUE(foreground.holds_front(WindowId{front.xid()}));
    // Being open is not enough: only the window in front holds it, and kNoWindow never counts as
    // holding it.
    EXPECT_FALSE(foreground.holds_front(WindowId{asked.xid()}));
    EXPECT_FALSE(foreground.holds_front(kNoWindow));
    EXPECT_FALSE(foreground.ask_front(kNoWindow));

    asked.focus("entry");
    (void)asked.keys();
    // True here says that the request was made, not that the window has come, hence the polling on
    // the next line.
    ASSERT_TRUE(foreground.ask_front(WindowId{asked.xid()}));
    EXPECT_TRUE(test::eventually([&] { return foreground.holds_front(WindowId{asked.xid()}); }));
    EXPECT_FALSE(foreground.holds_front(WindowId{front.xid()}));
    EXPECT_EQ(keys->send_paste_keystroke(), 4);
    std::vector<std::string> seen;
    EXPECT_TRUE(test::eventually([&] {
        for (const auto& key : asked.keys()) seen.push_back(key);
        return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<std::string>{"ctrl+v"});
    // The window that was in front before must not have received the paste.
    EXPECT_TRUE(front.keys().empty());
}

TEST_F(ForegroundWindowTest, TheMousePosition) {
    // If the tool failed, the pointer would be anywhere and the comparison would mean nothing. The
    // two coordinates differ so that a swap of x and y is noticed.
    ASSERT_EQ(test::run_tool({"xdotool", "mousemove", "321", "234"}).status, 0);
    EXPECT_EQ(foreground.pointer(), (ScreenPoint{321, 234}));
}

}  // namespace
}  // namespace velmir::desktop
