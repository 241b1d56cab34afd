#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <sstream>
#include <string>

#include "desktop/probe_process.hpp"
#include "desktop/program_names.hpp"
#include "support/served_window.hpp"
#include "support/worker_thread_layers.hpp"

namespace velmir::desktop {
namespace {

using namespace std::chrono_literals;
using test::ServedWindow;
using test::TestWindow;
using test::WorkerThreadLayers;
using Answer = ServedWindow::Answer;

constexpr std::size_t kWholeSelection = 1048577;

// One accessible test window for the whole program, as a user's editor would be.
TestWindow& editor() {
    static TestWindow window;
    return window;
}

std::string read_whole(SelectionProbe& probe, const TextElement& element) {
    auto text = probe.read_selection(element, kWholeSelection);
    if (!text.ok()) return "<unreadable>";
    return std::string(std::string_view(*text));
}

// Characters start..end of a UTF-8 text, counted as the toolkit counts them.
std::string characters(const std::string& text, int start, int end) {
    std::string out;
    int index = -1;
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++index;
        if (index >= end) break;
        if (index >= start) out += byte;
    }
    return out;
}

// The window's place as xdotool reports it.
test::WindowRect xdotool_geometry(std::uint64_t window) {
    const auto run =
        test::run_tool({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    test::WindowRect rect;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const int value = std::stoi(line.substr(equals + 1));
        if (key == "X") rect.x = value;
        if (key == "Y") rect.y = value;
        if (key == "WIDTH") rect.width = value;
        if (key == "HEIGHT") rect.height = value;
    }
    return rect;
}

class SelectionProbeTest : public ::testing::Test {
  protected:
    WorkerThreadLayers& layers = WorkerThreadLayers::shared();
    TestWindow& window = editor();
    std::vector<std::string> nothing_blocked;

    // The probe the test is about.
    virtual SelectionProbe& subject() { return *layers.probe; }

    std::optional<SelectionTarget> probe() { return probe_with(subject()); }

    std::optional<SelectionTarget> probe_with(SelectionProbe& probe) {
        layers.run_pending();
        return probe.probe_focused_selection(nothing_blocked);
    }

    // Text in a widget with the focus and a selection in it, once the probe under test reads
    // that selection: the focus change reaches it through the bus in the bus's own time.
    void select_in(const std::string& widget, const std::string& text, int start, int end) {
        arrange(widget, text, start, end);
        const std::string selected = characters(text, start, end);
        EXPECT_EQ(layers.settled([&] { return WorkerThreadLayers::focused_selection(subject()); },
                                 selected),
                  selected)
            << "the probe never read the selection in the " << widget;
    }

    // The same in the password field, once the probe under test knows it has the focus.
    void select_in_password(const std::string& text, int start, int end) {
        arrange("password", text, start, end);
        EXPECT_EQ(secrecy_once(FocusSecrecy::Password), FocusSecrecy::Password)
            << "the probe never learnt that the password field has the focus";
    }

    // The probe under test's answer on the focus once it is `wanted`, or its last after 10 s.
    FocusSecrecy secrecy_once(FocusSecrecy wanted) {
        return layers.settled([&] { return subject().focus_secrecy(); }, wanted);
    }

  private:
    void arrange(const std::string& widget, const std::string& text, int start, int end) {
        window.focus(widget);
        window.set_text(widget, text);
        window.select(widget, start, end);
    }
};

// What the agent uses, in this process and through a probe process alike.
enum class ProbeHome : std::uint8_t { ThisProcess, ProbeProcess };

class EitherProbeTest : public SelectionProbeTest, public ::testing::WithParamInterface<ProbeHome> {
  protected:
    SelectionProbe& subject() override {
        return GetParam() == ProbeHome::ThisProcess ? static_cast<SelectionProbe&>(*layers.probe)
                                                    : *layers.process;
    }
    std::deque<AccessEvent>& events() {
        return GetParam() == ProbeHome::ThisProcess ? layers.events : layers.process_events;
    }
    // A probe of the same home, made now: it has heard of no focus change yet.
    std::unique_ptr<SelectionProbe> fresh_probe() {
        if (GetParam() == ProbeHome::ThisProcess) return layers.make_probe(getpid());
        return layers.make_process_probe(getpid());
    }
};

INSTANTIATE_TEST_SUITE_P(Homes, EitherProbeTest,
                         ::testing::Values(ProbeHome::ThisProcess, ProbeHome::ProbeProcess),
                         [](const ::testing::TestParamInfo<ProbeHome>& info) {
                             return info.param == ProbeHome::ThisProcess ? "ThisProcess"
                                                                         : "ProbeProcess";
                         });

TEST_P(EitherProbeTest, ASelectionInAnEntryEndsInsideTheEntryAndReadsWhole) {
    select_in("entry", "Please: Meet at 10:00 sharp", 8, 21);
    const auto target = probe();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->mode, SelectionMode::Encrypt);
    EXPECT_EQ(target->window, WindowId{window.xid()});
    EXPECT_EQ(target->pid, window.pid());
    EXPECT_EQ(target->app, normalize_program_name(*program_name_of(window.pid())));

    const auto entry = window.rect("entry");
    const auto frame = xdotool_geometry(window.xid());
    const int centre_x = (target->anchor.left + target->anchor.right) / 2;
    const int centre_y = (target->anchor.top + target->anchor.bottom) / 2;
    EXPECT_TRUE(entry.contains(centre_x, centre_y))
        << centre_x << "," << centre_y << " outside the entry at " << entry.x << "," << entry.y;
    EXPECT_TRUE(frame.contains(centre_x, centre_y))
        << centre_x << "," << centre_y << " outside the window at " << frame.x << "," << frame.y;
    // The end of the selection: right of its start, in the entry's left half.
    EXPECT_GT(target->anchor.left, entry.x + 40);
    EXPECT_LT(target->anchor.right, entry.x + entry.width / 2);

    EXPECT_EQ(read_whole(subject(), target->element), "Meet at 10:00");
    auto head = subject().read_selection(target->element, 4);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(std::string_view(*head), "Meet");
}

TEST_P(EitherProbeTest, WhatStartsLikeATokenIsOfferedForDecryption) {
    const struct {
        std::string text;
        int start;
        int end;
        SelectionMode mode;
    } cases[] = {
        {"x   vEl:1:abcdef y", 1, 16, SelectionMode::Decrypt},
        {"VE\u200BL:1:abc", 0, 10, SelectionMode::Decrypt},
        {"VELO:1:abc", 0, 10, SelectionMode::Encrypt},
        {"plain words", 0, 5, SelectionMode::Encrypt},
        // Only the first eight characters tell, however much of the selection is read.
        {"       VEL:1:abc", 0, 16, SelectionMode::Encrypt},
    };
    for (const auto& c : cases) {
        select_in("entry", c.text, c.start, c.end);
        const auto target = probe();
        ASSERT_TRUE(target.has_value()) << c.text;
        EXPECT_EQ(target->mode, c.mode) << c.text;
        EXPECT_FALSE(target->text.has_value()) << c.text;
    }
}

// A flow that starts at once reads the selection in the probe's own pass: the same text as
// read_selection gives, whole or cut, and the same mode and place as the probe alone.
TEST_P(EitherProbeTest, AProbeThatReadsGivesWhatReadingAfterwardsWould) {
    const struct {
        std::string widget;
        std::string text;
        int start;
        int end;
        std::size_t read;
    } cases[] = {
        {"entry", "Please: Meet at 10:00 sharp", 8, 21, kWholeSelection},
        {"entry", "Please: Meet at 10:00 sharp", 8, 21, 4},
        {"entry", "  vel:1:abcdefghij ", 0, 19, kWholeSelection},
        {"entry", "       VEL:1:abc", 0, 16, kWholeSelection},
        {"view", "First line of a note\nsecond line\nthird line ends here", 6, 38, 20},
        {"entry", "Grüße, Zoë — 東京", 0, 15, kWholeSelection},
        {"entry", "Grüße, Zoë — 東京", 3, 15, 5},
    };
    for (const auto& c : cases) {
        select_in(c.widget, c.text, c.start, c.end);
        const auto alone = subject().probe_focused_selection(nothing_blocked);
        const auto reading = subject().probe_and_read_focused_selection(nothing_blocked, c.read);
        ASSERT_TRUE(alone.has_value() && reading.has_value()) << c.text;
        ASSERT_TRUE(reading->text.has_value()) << c.text;
        auto after = subject().read_selection(alone->element, c.read);
        ASSERT_TRUE(after.ok()) << c.text;
        EXPECT_EQ(std::string_view(*reading->text), std::string_view(*after)) << c.text;
        EXPECT_EQ(reading->mode, alone->mode) << c.text;
        EXPECT_EQ(reading->anchor, alone->anchor) << c.text;
        EXPECT_EQ(reading->window, alone->window) << c.text;
    }
}

TEST_P(EitherProbeTest, ASelectionOverSeveralLinesEndsOnItsLastLine) {
    select_in("view", "First line of a note\nsecond line\nthird line ends here", 6, 38);
    const auto target = probe();
    ASSERT_TRUE(target.has_value());
    const auto view = window.rect("view");
    const int centre_x = (target->anchor.left + target->anchor.right) / 2;
    const int centre_y = (target->anchor.top + target->anchor.bottom) / 2;
    EXPECT_TRUE(view.contains(centre_x, centre_y)) << centre_x << "," << centre_y;
    // Below the first line: the anchor is the selection's end.
    EXPECT_GT(target->anchor.top, view.y + (target->anchor.bottom - target->anchor.top));
    EXPECT_EQ(read_whole(subject(), target->element), "line of a note\nsecond line\nthird");
}

TEST_F(SelectionProbeTest, NothingComesOfAPasswordFieldOrAnEmptySelection) {
    select_in_password("hunter2 is secret", 0, 7);
    EXPECT_FALSE(probe().has_value());

    // An element with text but no selection ends the probe: no container is searched. The
    // selection is taken away once the probe follows the focus to the entry.
    select_in("entry", "nothing selected here", 3, 8);
    window.select("entry", 3, 3);
    const auto before = layers.probe->counters();
    EXPECT_FALSE(probe().has_value());
    EXPECT_EQ(layers.probe->counters().ancestors, before.ancestors);
}

// Before a copy by keystroke: the focused element, or one of the containers around it, is a
// password field or not; of Velmir's own windows nothing is asked.
// Each answer is waited for until it is the one the focus change leads to, and each follows a
// focus whose answer differs, so that the probe is known to have followed the change.
TEST_P(EitherProbeTest, APasswordFieldIsToldApartFromOrdinaryText) {
    select_in("entry", "nothing secret", 0, 7);
    EXPECT_EQ(subject().focus_secrecy(), FocusSecrecy::Ordinary);
    select_in_password("hunter2 is secret", 0, 7);
    EXPECT_EQ(subject().focus_secrecy(), FocusSecrecy::Password);
    // A button inside a document: the document around it is looked at too.
    window.focus("inner");
    EXPECT_EQ(secrecy_once(FocusSecrecy::Ordinary), FocusSecrecy::Ordinary);

    auto own = layers.make_probe(window.pid());
    const auto before = own->counters();
    EXPECT_EQ(own->focus_secrecy(), FocusSecrecy::Unknown);
    EXPECT_EQ(own->counters().calls, before.calls);
}

// On a loaded bus the question what an element is can go unanswered (an error, or an answer that
// comes after the probe gave up), a password field's as readily as any other's. Neither an element
// that did not say nor a container around it that did not say is read, and the focus is taken for
// a password field; once the program answers again, the next call reads as before.
TEST_P(EitherProbeTest, WhatDoesNotSayWhatItIsIsNeverRead) {
    ServedWindow served;
    TestWindow& program = served.window();
    program.set_text("entry", "plain words here");
    program.select("entry", 0, 5);
    program.set_text("password", "hunter2 is secret");
    program.select("password", 0, 7);
    program.select("doc", 5, 11);
    struct Case {
        const char* name;
        const char* focus;
        const char* silent;    // the element that does not say what it is
        std::string selected;  // its selection
        std::string answered;  // the selection offered once it says
        FocusSecrecy secrecy;  // and what is said of the focus then
    };
    const Case cases[] = {
        {"a password field", "password", "password", "hunter2", "", FocusSecrecy::Password},
        {"an entry", "entry", "entry", "plain", "plain", FocusSecrecy::Ordinary},
        {"the document around a button", "inner", "doc", "around", "around",
         FocusSecrecy::Ordinary},
    };
    for (const Answer how : {Answer::Error, Answer::Late}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (how == Answer::Error ? ", error" : ", late"));
            // From ordinary text, once the probe is known to follow this program's focus.
            program.focus("entry");
            ASSERT_EQ(
                layers.settled([&] { return WorkerThreadLayers::focused_selection(subject()); },
                               std::string("plain")),
                "plain");
            const int asked = served.role_calls(c.silent);
            const int read = served.text_calls(c.silent);
            served.answer_role(c.silent, how);
            program.focus(c.focus);
            // Until the probe hears of the focus change it may still offer the entry's selection.
            bool offered = false;
            EXPECT_TRUE(test::eventually(
                [&] {
                    offered =
                        WorkerThreadLayers::focused_selection(subject()) == c.selected || offered;
                    return served.role_calls(c.silent) > asked;
                },
                10s))
                << "the probe never asked what the element is";
            EXPECT_FALSE(offered);
            EXPECT_FALSE(probe().has_value());
            EXPECT_EQ(subject().focus_secrecy(), FocusSecrecy::Unanswered);
            EXPECT_EQ(served.text_calls(c.silent), read);

            served.answer_role(c.silent, Answer::AtOnce);
            EXPECT_EQ(
                layers.settled([&] { return WorkerThreadLayers::focused_selection(subject()); },
                               c.answered),
                c.answered);
            EXPECT_EQ(secrecy_once(c.secrecy), c.secrecy);
        }
    }
    EXPECT_EQ(served.text_calls("password"), 0);
}

// A probe that missed the focus changes asks the program which element has the focus; a program
// that does not say in time may have it in a password field. The next call asks again.
TEST_P(EitherProbeTest, AFocusTheProgramDoesNotTellIsTakenForAPasswordField) {
    ServedWindow served;
    TestWindow& program = served.window();
    program.set_text("password", "hunter2 is secret");
    program.select("password", 0, 7);
    // The focus change must have gone past before a fresh probe listens: one still on its way
    // would tell the fresh probe the focus it is meant to ask for. The probe under test, with the
    // question refused, can learn the focus only from that change.
    served.answer_focus(Answer::Error);
    program.focus("password");
    ASSERT_EQ(secrecy_once(FocusSecrecy::Password), FocusSecrecy::Password)
        << "the probe never heard that the password field has the focus";
    for (const Answer how : {Answer::Error, Answer::Late}) {
        SCOPED_TRACE(how == Answer::Error ? "error" : "late");
        served.answer_focus(how);
        auto late = fresh_probe();
        ASSERT_NE(late, nullptr);
        const int asked = served.focus_calls();
        EXPECT_EQ(late->focus_secrecy(), FocusSecrecy::Unanswered);
        EXPECT_GT(served.focus_calls(), asked);
        EXPECT_FALSE(probe_with(*late).has_value());

        served.answer_focus(Answer::AtOnce);
        EXPECT_EQ(layers.settled([&] { return late->focus_secrecy(); }, FocusSecrecy::Password),
                  FocusSecrecy::Password);
    }
    EXPECT_EQ(served.text_calls("password"), 0);
}

TEST_F(SelectionProbeTest, AFocusedElementWithoutTextLeadsToTheSelectionAroundIt) {
    // The document's text, selected, holds a button that has the focus.
    window.focus("doc");
    window.select("doc", 5, 11);
    window.focus("inner");
    // Once the probe has followed the focus to the button (every element before it has text of
    // its own), it finds a selection by looking at the containers.
    std::optional<SelectionTarget> target;
    const bool around = test::eventually(
        [&] {
            const auto before = layers.probe->counters();
            target = probe();
            return target.has_value() && layers.probe->counters().ancestors > before.ancestors;
        },
        10s);
    EXPECT_TRUE(around) << "no selection was found around the focused button";
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(read_whole(*layers.probe, target->element), "around");
}

TEST_F(SelectionProbeTest, VelmirsOwnWindowsAreNeverProbed) {
    select_in("entry", "Velmir's own text", 0, 8);
    // A probe that takes the editor for the program it runs in.
    auto own = layers.make_probe(window.pid());
    const auto before = own->counters();
    EXPECT_FALSE(own->probe_focused_selection(nothing_blocked).has_value());
    EXPECT_EQ(own->counters().calls, before.calls);
}

TEST_P(EitherProbeTest, ABlockedProgramIsNeverProbed) {
    select_in("entry", "blocked or not", 0, 7);
    const std::string program = *normalize_program_name(*program_name_of(window.pid()));
    const std::vector<std::string> blocked = {"firefox-esr", program};
    EXPECT_FALSE(subject().probe_focused_selection(blocked).has_value());
    // Compared byte for byte: another letter case is another program.
    std::string other_case = program;
    other_case[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(other_case[0])));
    const std::vector<std::string> others = {"firefox-esr", other_case};
    EXPECT_TRUE(subject().probe_focused_selection(others).has_value());
}

TEST_P(EitherProbeTest, OnlyTheFocusedElementsSelectionChangesAreReported) {
    // The focused entry holds no selection that another one could take away. The probe is known
    // to follow it there once it no longer answers for the password field before it.
    window.set_text("entry", "");
    window.focus("password");
    ASSERT_EQ(secrecy_once(FocusSecrecy::Password), FocusSecrecy::Password);
    window.focus("entry");
    ASSERT_EQ(secrecy_once(FocusSecrecy::Ordinary), FocusSecrecy::Ordinary);
    events().clear();
    // A selection in an element without the focus, then a focus change: a program's events come
    // in order, so whatever the selection set off came in before the focus change did.
    window.set_text("view", "not focused");
    window.select("view", 0, 3);
    window.focus("password");
    ASSERT_TRUE(layers.wait_for(AccessEvent::FocusChanged, 10s, events()));
    const auto focus_changed =
        std::find(events().begin(), events().end(), AccessEvent::FocusChanged);
    EXPECT_EQ(std::find(events().begin(), focus_changed, AccessEvent::SelectionChanged),
              focus_changed);

    window.focus("entry");
    ASSERT_EQ(secrecy_once(FocusSecrecy::Ordinary), FocusSecrecy::Ordinary);
    events().clear();
    window.set_text("entry", "focused text");
    window.select("entry", 0, 7);
    EXPECT_TRUE(layers.wait_for(AccessEvent::SelectionChanged, 10s, events()));

    events().clear();
    window.focus("view");
    EXPECT_TRUE(layers.wait_for(AccessEvent::FocusChanged, 10s, events()));
}

TEST_F(SelectionProbeTest, AFocusGivenBeforeTheProbeBeganIsFoundAllTheSame) {
    select_in("entry", "focused before", 0, 7);
    auto late = layers.make_probe(getpid());
    const auto target = late->probe_focused_selection(nothing_blocked);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(read_whole(*late, target->element), "focused");
}

TEST_P(EitherProbeTest, AProgramThatHangsHoldsTheProbeUpBriefly) {
    select_in("entry", "the window will hang", 0, 10);
    window.hang(3s);
    const auto started = std::chrono::steady_clock::now();
    const auto target = subject().probe_focused_selection(nothing_blocked);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(target.has_value());
    // One call gives up after 200 ms; the window hangs for 3 s.
    EXPECT_LT(took, 2s);
    // Back to normal once the window answers again.
    EXPECT_TRUE(test::eventually([&] { return probe().has_value(); }, 10s));
}

// A window that loses the focus to another program takes its selection to the back with it, also
// when the program in front shares nothing with the accessibility bus.
TEST_P(EitherProbeTest, ASelectionLeftInAWindowSentToTheBackIsNotOffered) {
    select_in("entry", "left behind", 0, 4);
    window.activate();
    ASSERT_TRUE(probe().has_value());
    {
        TestWindow silent({.title = "Silent", .x = 200, .y = 200, .accessible = false});
        // In front once activate returns, as the window manager says at once.
        silent.activate();
        EXPECT_FALSE(probe().has_value());
    }
    window.activate();
    EXPECT_TRUE(test::eventually([&] { return probe().has_value(); }, 5s));
}

// A program behind the one in front may report its elements focused (a web page's button pressed
// in a window that takes no focus, as Velmir's own shield): the program in front keeps its
// selection, however often that other program's focus moves.
TEST_P(EitherProbeTest, AFocusReportedFromBehindLeavesTheSelectionInFront) {
    TestWindow behind({.title = "Behind", .x = 700, .y = 500, .accessible = true});
    select_in("entry", "kept in front", 0, 4);
    window.activate();
    layers.pump(300ms);
    ASSERT_TRUE(probe().has_value());
    for (const std::string widget : {"entry", "view", "entry"}) {
        SCOPED_TRACE(widget);
        events().clear();
        behind.command({{"cmd", "report_focus"}, {"widget", widget}});
        ASSERT_TRUE(layers.wait_for(AccessEvent::FocusChanged, 3s, events()));
        const auto target = probe();
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(read_whole(subject(), target->element), "kept");
    }
}

// The probe processes this test program started.
std::vector<pid_t> probe_processes() {
    std::vector<pid_t> found = test::children_with_argument(getpid(), "--velmir-selection-probe");
    std::ranges::sort(found);
    return found;
}

// Kills the one probe process started since `shared` were listed: its process id, 0 when there
// was not exactly one or it could not be killed.
pid_t kill_started_since(const std::vector<pid_t>& shared) {
    std::vector<pid_t> own = probe_processes();
    std::erase_if(own, [&](pid_t pid) { return std::ranges::count(shared, pid) > 0; });
    if (own.size() != 1 || kill(own.front(), SIGKILL) != 0) return 0;
    return own.front();
}

// A probe process killed under the probe: the call that finds it gone answers nothing, an
// element it gave reads as nothing selected, and a later call starts another that finds the
// selection again.
TEST_F(SelectionProbeTest, AKilledProbeProcessIsReplacedAtALaterCall) {
    const std::vector<pid_t> shared = probe_processes();
    auto subject = layers.make_process_probe(getpid());
    ASSERT_NE(subject, nullptr);
    // A focus change the new process hears of, in its own time, as every probe does.
    window.focus("view");
    select_in("entry", "still selected", 0, 5);
    std::optional<SelectionTarget> before;
    EXPECT_TRUE(test::eventually([&] { return (before = probe_with(*subject)).has_value(); }, 10s));
    ASSERT_TRUE(before.has_value());
    const pid_t victim = kill_started_since(shared);
    ASSERT_GT(victim, 0);
    EXPECT_FALSE(probe_with(*subject).has_value());
    auto stale = subject->read_selection(before->element, kWholeSelection);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), SelectionReadFailure::NothingSelected);

    std::optional<SelectionTarget> again;
    EXPECT_TRUE(test::eventually([&] { return (again = probe_with(*subject)).has_value(); }, 10s));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(read_whole(*subject, again->element), "still");
    const std::vector<pid_t> now = probe_processes();
    EXPECT_EQ(now.size(), shared.size() + 1);
    EXPECT_EQ(std::ranges::count(now, victim), 0);

    // Its end ends its process.
    subject.reset();
    EXPECT_EQ(probe_processes(), shared);
}

// A probe process that dies leaves the question what the focus is unanswered, not the focus
// unknown: the program in front may be showing a password field. A later call starts another.
TEST_F(SelectionProbeTest, AProbeProcessThatDiesLeavesTheFocusUnanswered) {
    const std::vector<pid_t> shared = probe_processes();
    auto subject = layers.make_process_probe(getpid());
    ASSERT_NE(subject, nullptr);
    window.focus("password");
    select_in("entry", "ordinary", 0, 4);
    ASSERT_EQ(layers.settled([&] { return subject->focus_secrecy(); }, FocusSecrecy::Ordinary),
              FocusSecrecy::Ordinary);
    ASSERT_GT(kill_started_since(shared), 0);
    // The call that finds it gone, and one before another may start.
    EXPECT_EQ(subject->focus_secrecy(), FocusSecrecy::Unanswered);
    EXPECT_EQ(subject->focus_secrecy(), FocusSecrecy::Unanswered);
    EXPECT_EQ(layers.settled([&] { return subject->focus_secrecy(); }, FocusSecrecy::Ordinary),
              FocusSecrecy::Ordinary);
}

// A program that cannot be started as the probe process: nothing is offered, the focus may be
// in a password field for all it knows, and no process is left behind.
TEST_F(SelectionProbeTest, AProbeProcessThatCannotStartOffersNothing) {
    select_in("entry", "no probe here", 0, 2);
    const std::vector<pid_t> shared = probe_processes();
    auto subject = make_probe_process(
        layers.context, [](AccessEvent) {}, getpid(), "/nonexistent/velmir-agent");
    ASSERT_NE(subject, nullptr);
    EXPECT_FALSE(probe_with(*subject).has_value());
    EXPECT_EQ(subject->focus_secrecy(), FocusSecrecy::Unanswered);
    EXPECT_EQ(probe_processes(), shared);
}

}  // namespace
}  // namespace velmir::desktop
