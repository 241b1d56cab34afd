// The worker's flows against stand-ins of the desktop, the cores and the popup, with the test's
// own clock and job threads that run when the test says.
#include <glib-object.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assist/assist_worker.hpp"

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

constexpr desktop::WindowId kEditor{0x4000001};
constexpr desktop::WindowId kOther{0x5000001};
constexpr desktop::WindowId kPopup{0x6000001};
constexpr pid_t kOwnPid = 4242;
constexpr desktop::ScreenRect kAnchor{300, 200, 380, 218};
const std::string kGroup = "0f0e0d0c-0b0a-4998-8877-665544332211";
const std::string kToken = "VEL:1:" + std::string(22, 'A') + ":" + std::string(22, 'B') +
                           ":ct:" + std::string(16, 'c') + ":" + std::string(22, 'D');

std::string text_of(const SecureString& text) {
    return {text.data(), text.size()};
}

struct Desk : desktop::SelectionProbe,
              desktop::ForegroundWindow,
              desktop::ClipboardOwner,
              desktop::KeyInput,
              desktop::GlobalHotkeys {
    // What the program in front shows.
    desktop::WindowId front = kEditor;
    // When set, the window manager's own timeline of the window in front on the test's clock
    // (each entry from its moment on), which overrides `front` and to which requests to bring a
    // window to the front add nothing; a wait for the front moves the clock on to the next change.
    std::vector<std::pair<Clock::time_point, desktop::WindowId>> timeline;
    Clock::time_point* clock = nullptr;
    bool has_selection = true;
    std::string selection = "  Meet at 10:00 ";
    // What the next reads of the selection answer, one each, before `selection` is read again.
    std::deque<std::variant<desktop::SelectionReadFailure, std::string>> reads;
    int read_count = 0;
    bool bring_succeeds = true;
    std::vector<desktop::WindowId> asked;  // the windows asked to the front without a wait
    int paste_events = 4;
    // The clipboard.
    std::string clipboard = "user's own";
    int pastes = 0;
    int restores = 0;
    bool listening = false;
    bool shortcuts_free = true;
    // What the bus says of the focused element; the copies the program in front was asked for.
    desktop::FocusSecrecy secrecy = desktop::FocusSecrecy::Unknown;
    int copies = 0;

    std::optional<desktop::SelectionTarget> probe_focused_selection(
        std::span<const std::string>) override {
        if (!has_selection || front != kEditor) return std::nullopt;
        desktop::SelectionTarget target;
        target.app = "editor";
        target.element = desktop::TextElement(g_object_new(G_TYPE_OBJECT, nullptr));
        target.window = kEditor;
        target.anchor = kAnchor;
        target.pid = 100;
        target.mode = desktop::selection_mode_of(selection);
        return target;
    }
    std::optional<desktop::SelectionTarget> probe_and_read_focused_selection(
        std::span<const std::string> blocked, std::size_t) override {
        auto target = probe_focused_selection(blocked);
        if (target) target->text = SecureString(selection);
        return target;
    }
    Result<SecureString, desktop::SelectionReadFailure> read_selection(const desktop::TextElement&,
                                                                       std::size_t) override {
        ++read_count;
        if (!reads.empty()) {
            const auto read = reads.front();
            reads.pop_front();
            if (const auto* failure = std::get_if<desktop::SelectionReadFailure>(&read))
                return *failure;
            return SecureString(std::get<std::string>(read));
        }
        if (!has_selection) return desktop::SelectionReadFailure::NothingSelected;
        return SecureString(selection);
    }
    desktop::FocusSecrecy focus_secrecy() override { return secrecy; }
    void set_listening(bool on) override { listening = on; }

    desktop::WindowId front_window() override {
        for (const auto& [from, window] : timeline) {
            if (from <= *clock) front = window;
        }
        return front;
    }
    pid_t process_of(desktop::WindowId window) override { return window == kPopup ? kOwnPid : 100; }
    bool bring_to_front(desktop::WindowId window) override {
        if (!timeline.empty()) {
            (void)ask_front(window);
            return await_front([window](desktop::WindowId seen) { return seen == window; }, 500ms);
        }
        if (!bring_succeeds) return false;
        front = window;
        return true;
    }
    bool ask_front(desktop::WindowId window) override {
        asked.push_back(window);
        if (bring_succeeds && timeline.empty()) front = window;
        return true;
    }
    bool holds_front(desktop::WindowId window) override { return front_window() == window; }
    bool await_front(const std::function<bool(desktop::WindowId)>& accept,
                     std::chrono::milliseconds limit) override {
        if (timeline.empty()) return accept(front);
        const Clock::time_point until = *clock + limit;
        while (!accept(front_window())) {
            if (*clock >= until) return false;
            Clock::time_point next = until;
            for (const auto& entry : timeline) {
                if (entry.first > *clock) next = std::min(next, entry.first);
            }
            *clock = next;
        }
        return true;
    }
    std::optional<desktop::ScreenPoint> pointer() override { return desktop::ScreenPoint{50, 60}; }

    std::optional<desktop::ClipboardSnapshot> save() override {
        desktop::ClipboardSnapshot saved;
        saved.entries.push_back(
            {"UTF8_STRING", "UTF8_STRING", 8, SecureBytes(clipboard.begin(), clipboard.end())});
        return saved;
    }
    void restore(desktop::ClipboardSnapshot snapshot) override {
        ++restores;
        const auto& bytes = snapshot.entries.at(0).bytes;
        clipboard.assign(bytes.begin(), bytes.end());
    }
    desktop::ClipboardWrite set_text(std::string_view text) override {
        clipboard = std::string(text);
        return desktop::ClipboardWrite::Done;
    }
    std::uint64_t change_count() const override { return static_cast<std::uint64_t>(copies); }
    std::optional<SecureString> read_text() override { return SecureString(clipboard); }

    // The program in front puts its selection on the clipboard.
    int send_copy_keystroke() override {
        ++copies;
        clipboard = selection;
        return 4;
    }
    int send_paste_keystroke() override {
        if (paste_events == 4) {
            ++pastes;
            selection = "  " + clipboard.substr(2);
        }
        return paste_events;
    }
    void release_modifier_keys() override {}

    bool register_shortcuts() override { return shortcuts_free; }
    void unregister_shortcuts() override {}
};

struct Cores : AssistCores {
    account::CurrentUser user{account::CurrentUser::State::SignedIn, "user-1"};
    Result<std::vector<AssistProject>, CommandError> groups =
        std::vector<AssistProject>{{"Project", {{kGroup, "Team", "APPROVED", true}}}};
    std::vector<std::string> encrypted;
    int loads = 0;

    account::CurrentUser current_user() override { return user; }
    Result<std::vector<AssistProject>, CommandError> load_groups() override {
        ++loads;
        return groups;
    }
    Result<SecureString, CommandError> encrypt(const SecureString& text,
                                               const std::string&) override {
        encrypted.push_back(text_of(text));
        return SecureString(kToken);
    }
    Result<DecryptedText, CommandError> decrypt(const SecureString&) override {
        return DecryptedText{SecureString(" Meet at 10:00 "), kGroup};
    }
};

struct Prefs : AssistPrefsPort {
    WorkerPrefs now{true, false, {}};
    bool running = false;
    bool shortcuts = false;
    WorkerPrefs prefs() override { return now; }
    void block_program(const std::string& name) override { now.blocked_apps.push_back(name); }
    void disable() override { now.enabled = false; }
    void set_running(bool value) override { running = value; }
    void set_shortcuts(bool value) override { shortcuts = value; }
};

struct Popup : PopupWindow {
    std::vector<std::pair<ViewKind, PopupPlacement>> presented;
    int prepared = 0;
    int hides = 0;
    // Hidden with the focus, the popup leaves no window in front until the window manager picks
    // the next one.
    Desk* desk = nullptr;
    void prepare() override { ++prepared; }
    void present(ViewKind kind, const PopupPlacement& placement) override {
        presented.emplace_back(kind, placement);
    }
    void hide() override {
        ++hides;
        if (desk != nullptr && desk->front == kPopup) desk->front = desktop::kNoWindow;
    }
    void open_settings() override {}
};

class AssistFlow : public ::testing::Test {
  protected:
    AssistFlow() {
        WorkerLayers layers{&desk, &desk, &desk, &desk, &desk};
        WorkerDeps deps;
        deps.cores = cores;
        deps.prefs = &prefs;
        deps.board = &board;
        deps.popup = &popup;
        popup.desk = &desk;
        deps.start_job = [this](std::function<void()> body) {
            if (refuse_jobs > 0) {
                --refuse_jobs;
                return false;
            }
            jobs.push_back(std::move(body));
            return true;
        };
        deps.now = [this] { return now; };
        deps.sleep = [this](std::chrono::milliseconds pause) { now += pause; };
        desk.clock = &now;
        deps.own_pid = kOwnPid;
        worker = std::make_unique<AssistWorker>(layers, std::move(deps), queue, commands);
        worker->begin();
    }
    ~AssistFlow() override { worker->end(); }

  public:
    // Runs the jobs started so far, then lets the worker take their results.
    void finish_jobs() {
        while (!jobs.empty()) {
            auto body = std::move(jobs.front());
            jobs.pop_front();
            body();
        }
        deliver();
    }
    // What the worker's main context would have done with the queue; then, unless the test
    // answers for it, the popup's page draws each new view and gives the kind's size.
    void deliver() {
        for (;;) {
            while (auto message = queue->take()) worker->handle(*message);
            if (!page_answers || board.version() == page_drew) return;
            page_drew = board.version();
            if (board.kind() != ViewKind::Hidden) send_fit(page_drew, view_size(board.kind()));
        }
    }
    void send_fit(std::uint64_t version, ViewSize size) {
        AssistCommand command{AssistCommandKind::Fit, {}};
        command.version = version;
        command.size = size;
        commands->send(std::move(command));
        queue->post(WorkerMessage::Command);
    }
    void command(AssistCommandKind kind, std::string group = {}) {
        commands->send(AssistCommand{kind, std::move(group)});
        queue->post(WorkerMessage::Command);
        deliver();
    }
    void fit(std::uint64_t version, ViewSize size) {
        send_fit(version, size);
        deliver();
    }
    void tick(std::chrono::milliseconds later = 250ms) {
        now += later;
        worker->handle(WorkerMessage::Timer);
    }
    std::string shown() { return view_json(board.read()); }
    std::string toast() {
        const AssistView view = board.read();
        const auto* toast = std::get_if<view::Toast>(&view);
        return toast == nullptr ? shown() : toast->title + " | " + toast->message;
    }

    Desk desk;
    std::shared_ptr<Cores> cores = std::make_shared<Cores>();
    Prefs prefs;
    ViewBoard board;
    Popup popup;
    bool page_answers = true;
    std::uint64_t page_drew = 0;
    std::deque<std::function<void()>> jobs;
    int refuse_jobs = 0;
    Clock::time_point now{std::chrono::hours(1)};
    std::shared_ptr<WorkerQueue> queue = std::make_shared<WorkerQueue>();
    std::shared_ptr<Channel<AssistCommand>> commands = std::make_shared<Channel<AssistCommand>>();
    std::unique_ptr<AssistWorker> worker;
};

TEST_F(AssistFlow, EncryptsAndPastesTheTokenBetweenTheSameBlanks) {
    EXPECT_TRUE(prefs.running);
    EXPECT_TRUE(prefs.shortcuts);
    worker->handle(WorkerMessage::HotkeyEncrypt);
    EXPECT_EQ(shown(), R"({"kind":"busy","label":"Loading your groups…","cancel":true})");
    finish_jobs();
    EXPECT_EQ(worker->flow_kind(), FlowKind::Picking);
    EXPECT_EQ(shown(), R"({"kind":"picker","projects":[{"name":"Project","groups":[{"id":")" +
                           kGroup + R"(","name":"Team","usable":true,"status":"APPROVED"}]}],)" +
                           R"("last":null})");
    EXPECT_TRUE(popup.presented.back().second.activate);

    desk.front = kPopup;  // the picker has the focus
    command(AssistCommandKind::Pick, kGroup);
    EXPECT_EQ(shown(), R"({"kind":"busy","label":"Encrypting…","cancel":true})");
    finish_jobs();

    EXPECT_EQ(cores->encrypted, std::vector<std::string>{"Meet at 10:00"});
    EXPECT_EQ(desk.pastes, 1);
    EXPECT_EQ(desk.selection, "  " + kToken + " ");
    EXPECT_EQ(desk.clipboard, "user's own");
    EXPECT_EQ(toast(), "Encrypted | Only your group can read it.");
    EXPECT_EQ(worker->flow_kind(), FlowKind::Idle);
}

TEST_F(AssistFlow, APasteThatCannotGoBackSaysWhyAndLeavesTheTokenCopied) {
    struct Case {
        const char* name;
        std::function<void(Desk&)> meanwhile;
        std::string reason;
    };
    const Case cases[] = {
        {"left", [](Desk& d) { d.front = kOther; },
         "You left the app, so nothing was replaced. The token is copied: paste it with Ctrl+V."},
        {"edited", [](Desk& d) { d.selection = "  Meet at 11:00 "; },
         "The selection changed, so nothing was replaced. The token is copied: paste it with "
         "Ctrl+V."},
        {"refused", [](Desk& d) { d.paste_events = 2; },
         "This desktop didn't let Velmir paste here. The token is copied: paste it with Ctrl+V."},
    };
    for (const Case& c : cases) {
        desk = Desk{};
        worker->handle(WorkerMessage::HotkeyEncrypt);
        finish_jobs();
        command(AssistCommandKind::Pick, kGroup);
        c.meanwhile(desk);
        finish_jobs();
        EXPECT_EQ(toast(), "Encrypted, but not pasted | " + c.reason) << c.name;
        EXPECT_EQ(desk.clipboard, "  " + kToken + " ") << c.name;
        EXPECT_EQ(desk.pastes, 0) << c.name;
    }
}

// The text's window is asked back to the front as the group is picked, before the engine answers;
// where the user is when the token comes still decides whether it is pasted.
TEST_F(AssistFlow, TheTextsWindowIsAskedBackAtThePickAndThePasteFollowsTheUser) {
    const std::string pasted = "Encrypted | Only your group can read it.";
    const std::string left =
        "Encrypted, but not pasted | You left the app, so nothing was replaced. The token is "
        "copied: paste it with Ctrl+V.";
    struct Case {
        const char* name;
        desktop::WindowId at_pick;                   // in front as the group is picked
        std::optional<desktop::WindowId> meanwhile;  // where the user goes while the engine works
        std::vector<desktop::WindowId> asked;
        std::string toast;
        std::string clipboard;
    };
    const Case cases[] = {
        {"stays", kPopup, std::nullopt, {kEditor}, pasted, "user's own"},
        {"clicks the busy popup", kPopup, kPopup, {kEditor}, pasted, "user's own"},
        {"goes to another program", kPopup, kOther, {kEditor}, left, "  " + kToken + " "},
        {"was elsewhere at the pick", kOther, std::nullopt, {}, left, "  " + kToken + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk = Desk{};
        worker->handle(WorkerMessage::HotkeyEncrypt);
        finish_jobs();
        ASSERT_EQ(worker->flow_kind(), FlowKind::Picking);
        desk.front = c.at_pick;
        command(AssistCommandKind::Pick, kGroup);
        EXPECT_EQ(worker->flow_kind(), FlowKind::Encrypting);
        EXPECT_EQ(desk.asked, c.asked);
        if (c.meanwhile) desk.front = *c.meanwhile;
        finish_jobs();
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(desk.clipboard, c.clipboard);
        EXPECT_EQ(desk.pastes, c.toast == pasted ? 1 : 0);
    }
}

// The text's window back in front, its element may not yet answer for its selection, or answer
// with none: only the selection read back with other text, or never read back within a second,
// keeps the token from being pasted.
TEST_F(AssistFlow, OnlyASelectionReadBackChangedOrNeverKeepsTheTokenFromBeingPasted) {
    constexpr auto kUnreadable = desktop::SelectionReadFailure::Unreadable;
    constexpr auto kNone = desktop::SelectionReadFailure::NothingSelected;
    const std::string pasted = "Encrypted | Only your group can read it.";
    const std::string changed =
        "Encrypted, but not pasted | The selection changed, so nothing was replaced. The token "
        "is copied: paste it with Ctrl+V.";
    struct Case {
        const char* name;
        std::deque<std::variant<desktop::SelectionReadFailure, std::string>> reads;
        bool selected_after;  // whether the element still has a selection once those are read
        std::string toast;
        int read_count;
    };
    const Case cases[] = {
        {"unreadable once", {kUnreadable}, true, pasted, 2},
        {"nothing selected twice, then the text", {kNone, kNone}, true, pasted, 3},
        {"an empty selection once", {std::string()}, true, pasted, 2},
        {"other text", {std::string("  Meet at 11:00 ")}, true, changed, 1},
        {"unreadable, then other text", {kUnreadable, std::string("Meet")}, true, changed, 2},
        {"nothing selected for good", {}, false, changed, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk = Desk{};
        worker->handle(WorkerMessage::HotkeyEncrypt);
        finish_jobs();
        command(AssistCommandKind::Pick, kGroup);
        desk.reads = c.reads;
        desk.has_selection = c.selected_after;
        const Clock::time_point token_came = now;
        finish_jobs();
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(desk.pastes, c.toast == pasted ? 1 : 0);
        if (c.read_count > 0) EXPECT_EQ(desk.read_count, c.read_count);
        if (c.toast != pasted) {
            EXPECT_EQ(desk.clipboard, "  " + kToken + " ");
        }
        EXPECT_LE(now - token_came, 2s);
    }
}

// Once the popup is gone, the window manager gives the text's window the focus back on its own
// time, by way of the popup or of no window at all: the token is pasted when the focus comes,
// however late. Another program's window in front on the way, or no focus back at all, leaves
// the token copied with the notice, within a few seconds.
TEST_F(AssistFlow, ThePasteWaitsForASlowRefocusButNotForAnotherProgram) {
    const std::string pasted = "Encrypted | Only your group can read it.";
    const std::string left =
        "Encrypted, but not pasted | You left the app, so nothing was replaced. The token is "
        "copied: paste it with Ctrl+V.";
    struct Case {
        const char* name;
        // The window in front from each moment on, counted from the token's coming.
        std::vector<std::pair<std::chrono::milliseconds, desktop::WindowId>> fronts;
        std::string toast;
    };
    const Case cases[] = {
        {"no window, then the text's", {{0ms, desktop::kNoWindow}, {300ms, kEditor}}, pasted},
        {"the popup, no window, the text's late",
         {{0ms, kPopup}, {40ms, desktop::kNoWindow}, {1300ms, kEditor}},
         pasted},
        {"another program on the way",
         {{0ms, desktop::kNoWindow}, {200ms, kOther}, {600ms, kEditor}},
         left},
        {"no window for good", {{0ms, desktop::kNoWindow}}, left},
        {"the popup for good", {{0ms, kPopup}}, left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk = Desk{};
        desk.clock = &now;
        worker->handle(WorkerMessage::HotkeyEncrypt);
        finish_jobs();
        desk.front = kPopup;
        command(AssistCommandKind::Pick, kGroup);
        const Clock::time_point token_came = now;
        for (const auto& [after, window] : c.fronts)
            desk.timeline.emplace_back(now + after, window);
        finish_jobs();
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(desk.pastes, c.toast == pasted ? 1 : 0);
        EXPECT_EQ(desk.clipboard, c.toast == pasted ? "user's own" : "  " + kToken + " ");
        EXPECT_LE(now - token_came, 5s);
    }
}

// The page sends a pick for every click on a group: a double click sends two, and a click on a
// picker that is being replaced arrives once another flow runs. That flow goes on to its end as if
// the pick never came.
TEST_F(AssistFlow, APickWhileNoPickerIsUpLeavesTheRunningFlowToItsEnd) {
    struct Case {
        const char* name;
        std::function<void(AssistFlow&)> start;
        FlowKind running;
        std::vector<std::string> encrypted;
        int pastes;
        FlowKind after;
        std::string shown;
    };
    const Case cases[] = {
        {"a double click on a group",
         [](AssistFlow& t) {
             t.worker->handle(WorkerMessage::HotkeyEncrypt);
             t.finish_jobs();
             t.desk.front = kPopup;
             t.command(AssistCommandKind::Pick, kGroup);
         },
         FlowKind::Encrypting,
         {"Meet at 10:00"},
         1,
         FlowKind::Idle,
         "Encrypted | Only your group can read it."},
        {"a late click while a token decrypts",
         [](AssistFlow& t) {
             t.tick();  // the groups, which name the card's group
             t.finish_jobs();
             t.desk.selection = kToken;
             t.worker->handle(WorkerMessage::HotkeyDecrypt);
         },
         FlowKind::Decrypting,
         {},
         0,
         FlowKind::ShowingCard,
         R"({"kind":"card","text":"Meet at 10:00","group":"Team","copied":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk = Desk{};
        cores->encrypted.clear();
        command(AssistCommandKind::Close);
        c.start(*this);
        ASSERT_EQ(worker->flow_kind(), c.running);
        const std::uint64_t generation = worker->generation();
        command(AssistCommandKind::Pick, kGroup);
        EXPECT_EQ(worker->flow_kind(), c.running);
        EXPECT_EQ(worker->generation(), generation);
        finish_jobs();
        EXPECT_EQ(cores->encrypted, c.encrypted);
        EXPECT_EQ(desk.pastes, c.pastes);
        EXPECT_EQ(worker->flow_kind(), c.after);
        EXPECT_EQ(toast(), c.shown);
    }
}

TEST_F(AssistFlow, AGroupLoadWhoseThreadCannotStartEndsTheWaitAndAllowsTheNextLoad) {
    refuse_jobs = 1;
    worker->handle(WorkerMessage::HotkeyEncrypt);
    EXPECT_EQ(toast(),
              "Couldn't load your groups | " + std::string(engine_client::command_error_message(
                                                   ipc_proto::ErrorCode::internal)));
    EXPECT_FALSE(worker->load_in_flight());
    EXPECT_EQ(worker->flow_kind(), FlowKind::Idle);

    tick(10s);  // within 30 s of the refused request: no load yet
    EXPECT_TRUE(jobs.empty());
    tick(31s);
    ASSERT_EQ(jobs.size(), 1U);
    finish_jobs();
    EXPECT_EQ(cores->loads, 1);
    ASSERT_TRUE(worker->group_cache());
}

TEST_F(AssistFlow, TheTickLoadsOnceWhileALoadIsInFlightAndWaitsThirtySecondsAfterAFailure) {
    cores->groups =
        engine_client::command_error(engine_client::AgentErrorCode::gateway_unreachable);
    tick();
    tick();
    tick();
    EXPECT_EQ(jobs.size(), 1U);
    finish_jobs();
    tick(29s);
    EXPECT_TRUE(jobs.empty());
    tick(2s);
    EXPECT_EQ(jobs.size(), 1U);
}

TEST_F(AssistFlow, DecryptsATokenOntoACardAndCopiesIt) {
    finish_jobs();  // nothing yet
    tick();         // the shield, and the groups loading behind it
    finish_jobs();
    desk.selection = " \u200b" + kToken + "\n";
    tick();
    EXPECT_EQ(shown(), R"({"kind":"shield","mode":"decrypt"})");
    worker->handle(WorkerMessage::HotkeyDecrypt);
    EXPECT_EQ(shown(), R"({"kind":"busy","label":"Decrypting…","cancel":true})");
    finish_jobs();
    EXPECT_EQ(shown(), R"({"kind":"card","text":"Meet at 10:00","group":"Team","copied":false})");
    command(AssistCommandKind::Copy);
    EXPECT_EQ(desk.clipboard, "Meet at 10:00");
    EXPECT_EQ(shown(), R"({"kind":"card","text":"Meet at 10:00","group":"Team","copied":true})");

    desk.front = kOther;  // a third window comes to the front
    tick();
    EXPECT_EQ(shown(), R"({"kind":"hidden"})");
    EXPECT_EQ(worker->flow_kind(), FlowKind::Idle);
}

// A click on the shield reads the selection it stands beside: a token goes to a card, any other
// text to the group picker. With no shield up the click does nothing.
TEST_F(AssistFlow, TheShieldsClickDecryptsATokenAndOffersGroupsForOtherText) {
    struct Case {
        const char* name;
        std::string selection;
        bool shield;
        ViewKind ends_on;
        FlowKind flow;
    };
    const Case cases[] = {
        {"a token", " " + kToken + "\n", true, ViewKind::Card, FlowKind::ShowingCard},
        {"other text", "  Meet at 10:00 ", true, ViewKind::Picker, FlowKind::Picking},
        {"no shield", "  Meet at 10:00 ", false, ViewKind::Hidden, FlowKind::Idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command(AssistCommandKind::Close);
        desk = Desk{};
        desk.selection = c.selection;
        desk.has_selection = c.shield;
        tick();
        finish_jobs();
        desk.has_selection = true;
        command(AssistCommandKind::Open);
        finish_jobs();
        EXPECT_EQ(kind_of(board.read()), c.ends_on) << shown();
        EXPECT_EQ(worker->flow_kind(), c.flow);
        if (c.ends_on == ViewKind::Card) {
            EXPECT_EQ(shown(),
                      R"({"kind":"card","text":"Meet at 10:00","group":"Team","copied":false})");
        }
        // Nothing is encrypted or pasted before a group is picked.
        EXPECT_TRUE(cores->encrypted.empty());
        EXPECT_EQ(desk.pastes, 0);
    }
}

// While "Loading your groups…" shows, a load that finds no group this device may use, or that
// fails, ends the flow with a notice that says which.
TEST_F(AssistFlow, AGroupLoadThatGivesNothingToPickEndsWithANotice) {
    using Groups = Result<std::vector<AssistProject>, CommandError>;
    struct Case {
        const char* name;
        Groups groups;
        std::string toast;
    };
    const Case cases[] = {
        {"none approved",
         std::vector<AssistProject>{{"Project", {{kGroup, "Team", "PENDING", false}}}},
         "Couldn't encrypt | This device isn't approved for any of your groups yet. Ask your "
         "group admins to approve it."},
        {"no groups at all", std::vector<AssistProject>{},
         "Couldn't encrypt | This device isn't approved for any of your groups yet. Ask your "
         "group admins to approve it."},
        {"engine error", engine_client::command_error(ipc_proto::ErrorCode::engine_unavailable),
         "Couldn't load your groups | " + std::string(engine_client::command_error_message(
                                              ipc_proto::ErrorCode::engine_unavailable))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command(AssistCommandKind::Close);
        desk = Desk{};
        cores->groups = c.groups;
        worker->handle(WorkerMessage::HotkeyEncrypt);
        EXPECT_EQ(shown(), R"({"kind":"busy","label":"Loading your groups…","cancel":true})");
        finish_jobs();
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(worker->flow_kind(), FlowKind::Idle);
        EXPECT_TRUE(cores->encrypted.empty());
        tick(30s);  // the next try may load again
    }
}

// The account changes while its groups load: the old account's groups are never offered; the
// flow waits for the new account's.
TEST_F(AssistFlow, GroupsThatArriveAfterAChangeOfAccountAreNotOffered) {
    worker->handle(WorkerMessage::HotkeyEncrypt);
    ASSERT_EQ(jobs.size(), 1U);
    cores->user = {account::CurrentUser::State::SignedIn, "user-2"};
    finish_jobs();  // user-1's groups
    EXPECT_EQ(shown(), R"({"kind":"busy","label":"Loading your groups…","cancel":true})");
    ASSERT_EQ(jobs.size(), 1U);
    const std::string theirs = "1a2b3c4d-0b0a-4998-8877-665544332211";
    cores->groups = std::vector<AssistProject>{{"Theirs", {{theirs, "Board", "APPROVED", true}}}};
    finish_jobs();
    EXPECT_EQ(worker->flow_kind(), FlowKind::Picking);
    EXPECT_EQ(shown(), R"({"kind":"picker","projects":[{"name":"Theirs","groups":[{"id":")" +
                           theirs + R"(","name":"Board","usable":true,"status":"APPROVED"}]}],)" +
                           R"("last":null})");
}

TEST_F(AssistFlow, ALateResultOfACancelledFlowIsDiscarded) {
    desk.selection = kToken;
    worker->handle(WorkerMessage::HotkeyDecrypt);
    const std::uint64_t first = worker->generation();
    command(AssistCommandKind::Close);
    EXPECT_GT(worker->generation(), first);
    finish_jobs();
    EXPECT_EQ(shown(), R"({"kind":"hidden"})");
    EXPECT_EQ(worker->flow_kind(), FlowKind::Idle);
}

TEST_F(AssistFlow, NoticesOfFlowsThatCannotStart) {
    struct Case {
        const char* name;
        std::function<void(AssistFlow&)> arrange;
        WorkerMessage key;
        std::string toast;
    };
    const Case cases[] = {
        {"signed out",
         [](AssistFlow& t) {
             t.cores->user = {account::CurrentUser::State::None, {}};
         },
         WorkerMessage::HotkeyDecrypt,
         "Sign in to Velmir | Open Velmir and sign in, then try again."},
        {"not a token", [](AssistFlow&) {}, WorkerMessage::HotkeyDecrypt,
         "Couldn't decrypt | That isn't a Velmir token. Select the whole text that starts with "
         "VEL:."},
        {"blanks only", [](AssistFlow& t) { t.desk.selection = " \n\u200b "; },
         WorkerMessage::HotkeyEncrypt, "Nothing selected | Select the text first, then try again."},
        {"too large",
         [](AssistFlow& t) { t.desk.selection = std::string(TextFlow::kMaxCoreBytes + 1, 'x'); },
         WorkerMessage::HotkeyDecrypt,
         "Couldn't encrypt | " +
             std::string(engine_client::command_error_message(ipc_proto::ErrorCode::too_large))},
        {"no shared text, no fallback", [](AssistFlow& t) { t.desk.front = kOther; },
         WorkerMessage::HotkeyEncrypt,
         "This app doesn't share its text | Turn on \"Copy fallback\" in Velmir Settings to use "
         "the shortcuts here."},
    };
    for (const Case& c : cases) {
        desk = Desk{};
        cores->user = {account::CurrentUser::State::SignedIn, "user-1"};
        c.arrange(*this);
        worker->handle(c.key);
        EXPECT_EQ(toast(), c.toast) << c.name;
        command(AssistCommandKind::Close);
    }
}

// A program that shares no text has its selection copied by Ctrl+C, unless the bus says the
// focus is in a password field, or left unanswered whether it is one: then no key is sent and the
// clipboard stays the user's.
TEST_F(AssistFlow, TheCopyFallbackNeverCopiesFromAPasswordField) {
    prefs.now.copy_fallback = true;
    struct Case {
        desktop::FocusSecrecy secrecy;
        int copies;
        std::string shown;
    };
    const Case cases[] = {
        {desktop::FocusSecrecy::Password, 0,
         "This is a password field | Velmir never copies from password fields. Select other "
         "text, then try again."},
        {desktop::FocusSecrecy::Unanswered, 0,
         "Couldn't check this field | This app didn't say in time whether this is a password "
         "field, so nothing was copied. Try again in a moment."},
        {desktop::FocusSecrecy::Ordinary, 1,
         R"({"kind":"busy","label":"Loading your groups…","cancel":true})"},
        {desktop::FocusSecrecy::Unknown, 1,
         R"({"kind":"busy","label":"Loading your groups…","cancel":true})"},
    };
    for (const Case& c : cases) {
        desk = Desk{};
        desk.front = kOther;
        desk.selection = "hunter2";
        desk.secrecy = c.secrecy;
        worker->handle(WorkerMessage::HotkeyEncrypt);
        EXPECT_EQ(toast(), c.shown) << static_cast<int>(c.secrecy);
        EXPECT_EQ(desk.copies, c.copies) << static_cast<int>(c.secrecy);
        EXPECT_EQ(desk.clipboard, "user's own") << static_cast<int>(c.secrecy);
        command(AssistCommandKind::Close);
    }
}

TEST_F(AssistFlow, TheSignInToastStaysWhileTheTickHidesEverythingElse) {
    cores->user = {account::CurrentUser::State::None, {}};
    worker->handle(WorkerMessage::HotkeyDecrypt);
    deliver();
    EXPECT_EQ(popup.presented.back().second.anchor, (desktop::ScreenRect{50, 60, 51, 76}));
    tick(7s);
    EXPECT_EQ(toast(), "Sign in to Velmir | Open Velmir and sign in, then try again.");
    tick(2s);
    EXPECT_EQ(shown(), R"({"kind":"hidden"})");
}

TEST_F(AssistFlow, ADismissedShieldStaysAwayFromThatSelectionOnly) {
    tick();
    EXPECT_EQ(shown(), R"({"kind":"shield","mode":"encrypt"})");
    command(AssistCommandKind::Dismiss);
    tick();
    EXPECT_EQ(shown(), R"({"kind":"hidden"})");
    desk.has_selection = false;
    tick();
    desk.has_selection = true;
    tick();
    EXPECT_EQ(shown(), R"({"kind":"shield","mode":"encrypt"})");
}

// The shield's menu turns back into the shield when the user goes back to the text, not while a
// busy window manager has yet to give the menu the focus it asked for, whatever the text's
// program answers meanwhile.
TEST_F(AssistFlow, TheMenuWaitsForItsFocusBeforeTheTextCanTakeItBack) {
    struct Case {
        const char* name;
        bool answers;  // the program in front answers the probe in time
    };
    for (const Case& c : {Case{"answered", true}, Case{"answered late", false}}) {
        SCOPED_TRACE(c.name);
        desk.front = kEditor;
        desk.has_selection = true;
        tick();
        ASSERT_EQ(shown(), R"({"kind":"shield","mode":"encrypt"})");
        command(AssistCommandKind::Menu);
        const std::string menu = shown();
        ASSERT_TRUE(menu.starts_with(R"({"kind":"menu","mode":"encrypt")")) << menu;
        EXPECT_TRUE(popup.presented.back().second.activate);
        desk.has_selection = c.answers;
        tick();
        tick();
        EXPECT_EQ(shown(), menu);
        desk.has_selection = true;
        desk.front = kPopup;  // the focus came
        tick();
        EXPECT_EQ(shown(), menu);
        desk.front = kEditor;  // the user clicked back in the text
        tick();
        EXPECT_EQ(shown(), R"({"kind":"shield","mode":"encrypt"})");
    }
}

TEST_F(AssistFlow, TurningAssistOffEndsTheFlowAndGivesTheShortcutsBack) {
    worker->handle(WorkerMessage::HotkeyEncrypt);
    finish_jobs();
    ASSERT_EQ(worker->flow_kind(), FlowKind::Picking);
    const std::uint64_t before = worker->generation();
    command(AssistCommandKind::Disable);
    EXPECT_EQ(worker->generation(), before + 1);
    EXPECT_FALSE(prefs.now.enabled);
    EXPECT_FALSE(prefs.shortcuts);
    EXPECT_FALSE(desk.listening);
    EXPECT_EQ(toast(), "Desktop Assist is off | Turn it back on in Velmir Settings.");
}

std::string size_text(const PopupPlacement& placement) {
    return std::to_string(placement.size.width) + "x" + std::to_string(placement.size.height);
}

// The window shows a view only once its page has drawn it and given its size, and at that size:
// never a frame at the kind's size around a smaller card, nor the new view in the window of the
// one before, which goes down first. Until then a view that takes the focus is not ended by the
// text's program still being in front. Later sizes for the view on screen resize it in place,
// within the kind's own size and without taking the focus.
TEST_F(AssistFlow, TheWindowShowsEachViewOnlyAtTheSizeItsPageGave) {
    page_answers = false;
    worker->handle(WorkerMessage::HotkeyEncrypt);
    deliver();
    EXPECT_EQ(shown(), R"({"kind":"busy","label":"Loading your groups…","cancel":true})");
    EXPECT_TRUE(popup.presented.empty());
    EXPECT_GE(popup.prepared, 1) << "the page needs its window to draw in";
    fit(board.version(), {200, 50});
    ASSERT_EQ(popup.presented.size(), 1U);
    EXPECT_EQ(popup.presented.back().first, ViewKind::Busy);
    EXPECT_EQ(size_text(popup.presented.back().second), "200x50");
    EXPECT_TRUE(popup.presented.back().second.activate);

    const int hides = popup.hides;
    finish_jobs();
    ASSERT_EQ(kind_of(board.read()), ViewKind::Picker) << shown();
    EXPECT_EQ(popup.hides, hides + 1) << "the busy view's window goes before the picker is drawn";
    EXPECT_EQ(popup.presented.size(), 1U);
    tick();
    tick();
    EXPECT_EQ(worker->flow_kind(), FlowKind::Picking) << "ended while its page drew it";
    const std::uint64_t picker = board.version();
    struct Case {
        const char* name;
        std::uint64_t version;
        ViewSize size;
        std::string presented;  // empty: the window is left as it is
        bool activate = false;
    };
    const Case cases[] = {
        {"an earlier view's", picker - 1, {240, 56}, ""},
        {"wider than the kind", picker, {321, 200}, ""},
        {"taller than the kind", picker, {320, 393}, ""},
        {"no height", picker, {320, 0}, ""},
        {"the view's", picker, {320, 200}, "320x200", true},
        {"the same again", picker, {320, 200}, ""},
        {"the kind's", picker, {320, 392}, "320x392"},
        {"smaller again", picker, {300, 180}, "300x180"},
    };
    desktop::ScreenRect anchor{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = popup.presented.size();
        fit(c.version, c.size);
        if (c.presented.empty()) {
            EXPECT_EQ(popup.presented.size(), before);
            continue;
        }
        ASSERT_EQ(popup.presented.size(), before + 1);
        const auto& [kind, placement] = popup.presented.back();
        EXPECT_EQ(kind, ViewKind::Picker);
        EXPECT_EQ(size_text(placement), c.presented);
        EXPECT_EQ(placement.activate, c.activate);
        if (c.activate) anchor = placement.anchor;
        EXPECT_EQ(placement.anchor, anchor);
    }
    EXPECT_EQ(board.version(), picker) << "a fit changes nothing the page draws";
    EXPECT_EQ(popup.hides, hides + 1);

    // Closed: nothing more shows, whatever the page says.
    command(AssistCommandKind::Close);
    const std::size_t hidden = popup.presented.size();
    fit(board.version(), {1, 1});
    fit(picker, {300, 180});
    EXPECT_EQ(popup.presented.size(), hidden);
}

// A page that never gives the size (its web process ended and is not back yet) leaves its view
// off the screen for a few seconds only: it then shows at the size its page gave that kind last,
// or the kind's own.
TEST_F(AssistFlow, AViewWhosePageNeverAnswersShowsAtItsKindsSizeAfterAWhile) {
    page_answers = false;
    for (const ViewSize size : {view_size(ViewKind::Toast), ViewSize{300, 90}}) {
        SCOPED_TRACE(std::to_string(size.width));
        cores->user = {account::CurrentUser::State::None, {}};
        worker->handle(WorkerMessage::HotkeyDecrypt);
        ASSERT_EQ(kind_of(board.read()), ViewKind::Toast) << shown();
        const std::size_t before = popup.presented.size();
        tick(PopupStage::kPageWait - 1s);
        EXPECT_EQ(popup.presented.size(), before);
        tick(1s);
        ASSERT_EQ(popup.presented.size(), before + 1);
        EXPECT_EQ(popup.presented.back().first, ViewKind::Toast);
        EXPECT_EQ(size_text(popup.presented.back().second), size_text({{}, false, false, size}));
        // This time the page answers, and the next toast whose page does not takes its size.
        fit(board.version(), {300, 90});
        command(AssistCommandKind::Close);
    }
}

// The shield stays just above the window whose selection it stands by, never above every window;
// its menu and every later view stand above every window.
TEST_F(AssistFlow, TheShieldStaysAboveItsSelectionsWindowOnly) {
    tick();
    ASSERT_EQ(shown(), R"({"kind":"shield","mode":"encrypt"})");
    deliver();
    ASSERT_FALSE(popup.presented.empty());
    EXPECT_EQ(popup.presented.back().first, ViewKind::Shield);
    EXPECT_EQ(popup.presented.back().second.above, kEditor);
    command(AssistCommandKind::Menu);
    ASSERT_EQ(popup.presented.back().first, ViewKind::Menu);
    EXPECT_EQ(popup.presented.back().second.above, desktop::kNoWindow);
    command(AssistCommandKind::MenuBack);
    ASSERT_EQ(popup.presented.back().first, ViewKind::Shield);
    EXPECT_EQ(popup.presented.back().second.above, kEditor);
    command(AssistCommandKind::Open);
    finish_jobs();
    ASSERT_EQ(popup.presented.back().first, ViewKind::Picker);
    EXPECT_EQ(popup.presented.back().second.above, desktop::kNoWindow);
}

}  // namespace
}  // namespace velmir::agent::assist
