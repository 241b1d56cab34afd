#pragma once
// A window of tests/desktop/served_window.py: its elements ("entry", "password", "doc" and the
// button "inner" inside it) are served on the accessibility bus by the script itself, which
// answers what an element is, and which element has the focus, at once, with an error, or too
// late, as a test asks: a program on a loaded bus, for real.

#include <string>

#include "test_desktop.hpp"

namespace velmir::test {

class ServedWindow {
  public:
    enum class Answer { AtOnce, Error, Late };

    ServedWindow()
        : window_({.title = "Served elements", .x = 260, .y = 180, .script = "served_window.py"}) {}

    TestWindow& window() { return window_; }

    // How `widget` answers GetRole from now on.
    void answer_role(const std::string& widget, Answer how) { answer(widget, "role", how); }
    // How the program answers the question which of its elements has the focus.
    void answer_focus(Answer how) { answer("program", "focus", how); }

    // The questions an element had so far: what it is, and its text or selection.
    int role_calls(const std::string& widget) { return calls(widget, "role"); }
    int text_calls(const std::string& widget) { return calls(widget, "text"); }
    // The times the program was asked which of its elements has the focus.
    int focus_calls() { return calls("program", "focus"); }

  private:
    void answer(const std::string& widget, const std::string& question, Answer how) {
        const char* const names[] = {"at once", "error", "late"};
        const char* named = names[static_cast<int>(how)];
        window_.command(
            {{"cmd", "answer"}, {"widget", widget}, {"question", question}, {"how", named}});
    }
    int calls(const std::string& widget, const std::string& kind) {
        return window_.command({{"cmd", "calls"}, {"widget", widget}}).at(kind).get<int>();
    }

    TestWindow window_;
};

}  // namespace velmir::test
