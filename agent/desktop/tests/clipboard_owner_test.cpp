/*
 * Checks the X11 clipboard owner against a live desktop, reading the clipboard back as another
 * program would and letting peer programs own it in turn. The tests cover serving a text, saving
 * and restoring the user's content, owners that answer badly or not at all, a real paste, and the
 * counting of owner changes. The desktop is shared while each test gets its own clipboard owner,
 * so each test first puts the clipboard into the state it needs.
 */
#include "desktop/clipboard_owner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/key_input.hpp"
#include "support/worker_thread_layers.hpp"

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using test::TestDesktop;
using test::WorkerThreadLayers;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps the snapshot's order, which the tests compare as well as the names.
std::vector<std::string> targets_of(const ClipboardSnapshot& snapshot) {
    std::vector<std::string> targets;
    for (const auto& entry : snapshot.entries) targets.push_back(entry.target);
    return targets;
}

bool lists(const std::vector<std::string>& targets, std::string_view target) {
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

class ClipboardOwnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clipboard = make_x11_clipboard_owner();
        ASSERT_NE(clipboard, nullptr);
    }

    // What another program sees listed.
    std::vector<std::string> listed_targets() {
        // A clipboard that cannot be read gives an empty list, so the checks on it fail by name
        // instead of crashing.
        return lines_of(desktop.read_clipboard("TARGETS").value_or(""));
    }

    // Every marker as another program reads it.
    void expect_markers() {
        const auto targets = listed_targets();
        for (const std::string_view marker : kExclusionMarkers) {
            EXPECT_TRUE(lists(targets, marker)) << marker;
            // The length is spelled out because a plain literal would end at its first zero byte.
            EXPECT_EQ(desktop.read_clipboard(std::string(marker)), std::string(4, '\0')) << marker;
        }
        EXPECT_TRUE(lists(targets, kPasswordHint));
        EXPECT_EQ(desktop.read_clipboard(std::string(kPasswordHint)), kPasswordHintValue);
    }

    TestDesktop& desktop = WorkerThreadLayers::shared().desktop;
    std::unique_ptr<ClipboardOwner> clipboard;
};

TEST_F(ClipboardOwnerTest, ATextIsServedInEveryTextFormatWithTheMarkers) {
    ASSERT_EQ(clipboard->set_text("VEL:1:token \xC3\xA9t\xC3\xA9"), ClipboardWrite::Done);
    const auto targets = listed_targets();
    for (const char* format : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
        EXPECT_TRUE(lists(targets, format)) << format;
    }
    EXPECT_EQ(desktop.read_clipboard(), "VEL:1:token \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(desktop.read_clipboard("text/plain;charset=utf-8"), "VEL:1:token \xC3\xA9t\xC3\xA9");
    // STRING is Latin-1 by X convention, so each é shrinks from the two UTF-8 bytes C3 A9 to the
    // single byte E9.
    EXPECT_EQ(desktop.read_clipboard("STRING"), "VEL:1:token \xE9t\xE9");
    expect_markers();
    auto text = clipboard->read_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::string_view(*text), "VEL:1:token \xC3\xA9t\xC3\xA9");
}

TEST_F(ClipboardOwnerTest, ALargeTextGoesInPieces) {
    // 1,048,583 bytes: the odd 7 makes the last piece a short one for any even piece size.
    std::string large(1024 * 1024 + 7, 'a');
    // Every 997th byte gets a letter from b to u (offset 997 gives 997 % 20 = 17, an s), so pieces
    // lost, repeated or swapped would show up in the comparison.
    for (std::size_t i = 0; i < large.size(); i += 997) large[i] = static_cast<char>('b' + i % 20);
    ASSERT_EQ(clipboard->set_text(large), ClipboardWrite::Done);
    const auto read = desktop.read_clipboard();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), large.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both megabyte-long strings.
    EXPECT_TRUE(*read == large);
}

TEST_F(ClipboardOwnerTest, TheUsersClipboardComesBackWithItsOwnFormatsAndTheMarkers) {
    // FE and FF never occur in valid UTF-8, so these bytes survive only if the format is carried
    // through as raw data.
    const std::string custom = "\x01\x02\xFE\xFF custom bytes";
    auto peer = desktop.serve_clipboard(
        {"--text", "the user's own text", "--data", "application/x-velmir-test=" + custom});
    const auto saved = clipboard->save();
    ASSERT_TRUE(saved.has_value());
    const auto targets = targets_of(*saved);
    EXPECT_EQ(targets,
              (std::vector<std::string>{"UTF8_STRING", "STRING", "application/x-velmir-test"}));

    ASSERT_EQ(clipboard->set_text("VEL:1:the token"), ClipboardWrite::Done);
    EXPECT_EQ(desktop.read_clipboard(), "VEL:1:the token");
    // The peer lost the clipboard, and with it everything it served.
    EXPECT_TRUE(test::eventually([&] { return !peer->running(); }));

    clipboard->restore(std::move(*saved));
    EXPECT_EQ(desktop.read_clipboard(), "the user's own text");
    EXPECT_EQ(desktop.read_clipboard("application/x-velmir-test"), custom);
    expect_markers();
    // Saving what it serves itself gives the same content again, without the markers.
    const auto again = clipboard->save();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(targets_of(*again), targets);
}

TEST_F(ClipboardOwnerTest, AnEmptyClipboardPutBackHasNoOwner) {
    desktop.clear_clipboard();
    // An empty clipboard is a successful save with no entries, unlike a failed save, which has no
    // value.
    const auto saved = clipboard->save();
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->entries.empty());
    ASSERT_EQ(clipboard->set_text("a token"), ClipboardWrite::Done);
    EXPECT_NE(desktop.clipboard_owner(), 0U);
    clipboard->restore(std::move(*saved));
    // Owner 0 is X's None: restoring an empty snapshot must give up the selection, not serve an
    // empty text.
    EXPECT_EQ(desktop.clipboard_owner(), 0U);
    EXPECT_EQ(desktop.read_clipboard(), std::nullopt);
    EXPECT_EQ(clipboard->read_text(), std::nullopt);
}

TEST_F(ClipboardOwnerTest, FormatsAnOwnerDoesNotDeliverAreLeftOutInBoundedTime) {
    // Good formats stand before and after the bad ones, so the test shows that a failure neither
    // ends the save nor spoils what follows. 104857600 is 100 * 1024 * 1024.
    auto peer = desktop.serve_clipboard({"--text", "kept", "--silent", "x-silent", "--wrong",
                                         "x-wrong", "--stall", "x-stalled=1000000", "--huge",
                                         "x-huge=104857600", "--data", "x-after=still here"});
    const auto started = std::chrono::steady_clock::now();
    const auto saved = clipboard->save();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(targets_of(*saved), (std::vector<std::string>{"UTF8_STRING", "STRING", "x-after"}));
    // Three formats time out at half a second each, the 100 MiB one is refused at its size, and
    // the whole snapshot has 3 s at most.
    EXPECT_LT(took, 5s);

    // An owner that answers nothing at all: the clipboard cannot be read.
    auto mute = desktop.serve_clipboard({"--text", "never read", "--silent", "TARGETS"});
    EXPECT_FALSE(clipboard->save().has_value());
}

TEST_F(ClipboardOwnerTest, APasteTakesTheTextWhileTheCallerSleeps) {
    auto& layers = WorkerThreadLayers::shared();
    auto keys = make_xtest_key_input(*layers.display);
    ASSERT_NE(keys, nullptr);
    test::TestWindow window({.title = "Paste", .x = 200, .y = 150, .accessible = true});
    window.focus("view");
    // Large enough to go in pieces.
    std::string text;
    // Numbered lines make each part of the text distinct. At about 30 bytes a line, 300 KiB takes
    // a little over 10,000 of them.
    for (int line = 0; text.size() < 300 * 1024; ++line) {
        text += "line " + std::to_string(line) + " of the pasted token\n";
    }
    ASSERT_EQ(clipboard->set_text(text), ClipboardWrite::Done);
    // Four events: Control down, V down, V up, Control up.
    ASSERT_EQ(keys->send_paste_keystroke(), 4);
    // The worker's pause after the paste: it serves nothing itself meanwhile.
    std::this_thread::sleep_for(500ms);
    // The view must end up with the exact text, and gets up to 5 s more for the remaining pieces.
    EXPECT_TRUE(test::eventually([&] { return window.text("view") == text; }, 5s));
}

TEST_F(ClipboardOwnerTest, EveryChangeOfOwnerIsCounted) {
    // Only growth from this value is checked, since the shared desktop's clipboard may have
    // changed hands before.
    const auto before = clipboard->change_count();
    auto seeded = desktop.seed_clipboard("someone else's");
    // The notice of a new owner arrives on its own time, so the count is polled.
    EXPECT_TRUE(test::eventually([&] { return clipboard->change_count() > before; }));
    auto text = clipboard->read_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::string_view(*text), "someone else's");
    // Read again after the first change, so that the last check needs a further one: this object's
    // own takeover counts too.
    const auto seen = clipboard->change_count();
    ASSERT_EQ(clipboard->set_text("ours"), ClipboardWrite::Done);
    EXPECT_TRUE(test::eventually([&] { return clipboard->change_count() > seen; }));
}

}  // namespace
}  // namespace velmir::desktop
