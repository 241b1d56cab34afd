#pragma once
// The text selected in the program in front, read through the accessibility bus: where it is on
// screen and whether it looks like a text token, several times a second, without ever reading a
// password field and without waiting long on a program that hangs.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "desktop/foreground_window.hpp"
#include "desktop/screen_place.hpp"
#include "desktop/selection_text.hpp"

typedef struct _GMainContext GMainContext;

namespace velmir::desktop {

// An element of another program's window that holds text (an entry, a text view, a document),
// held by reference. Only the probe that made it can read it; release it on the probe's thread.
class TextElement {
  public:
    using Release = void (*)(void* reference);

    TextElement() = default;
    // A reference on a GObject, released with it.
    explicit TextElement(void* reference) noexcept;
    TextElement(void* reference, Release release) noexcept
        : reference_(reference), release_(release) {}
    TextElement(TextElement&& other) noexcept;
    TextElement& operator=(TextElement&& other) noexcept;
    TextElement(const TextElement&) = delete;
    TextElement& operator=(const TextElement&) = delete;
    ~TextElement();

    explicit operator bool() const noexcept { return reference_ != nullptr; }
    void* reference() const noexcept { return reference_; }

  private:
    void* reference_ = nullptr;
    Release release_ = nullptr;
};

// A selection found by a probe.
struct SelectionTarget {
    // The front program's name (normalize_program_name of program_name_of); absent when it
    // cannot be read or is refused.
    std::optional<std::string> app;
    TextElement element;
    WindowId window = kNoWindow;
    // The end of the selection, where the popup goes.
    ScreenRect anchor;
    pid_t pid = 0;
    SelectionMode mode = SelectionMode::Encrypt;
    // The selected text as read_selection gives it, when the probe was asked to read it too.
    std::optional<SecureString> text;
};

enum class AccessEvent : std::uint8_t {
    FocusChanged,      // another element took the keyboard focus
    SelectionChanged,  // the focused element's selection changed
};

// What the accessibility bus says of the element that has the keyboard focus in the program in
// front, and of its closest containers.
enum class FocusSecrecy : std::uint8_t {
    // That program shares no focused element with the bus, as the bus answered: it is not on
    // it or has no element with the focus (or its window names no process to look for). Never
    // the outcome of a question left unanswered.
    Unknown,
    Ordinary,  // it and its five closest containers are no password fields
    Password,  // it or one of its five closest containers is a password field
    // The bus, or the program, did not say (in time) which element has the focus, to which
    // program that element belongs, what it or one of its containers is, or which those
    // containers are: it may be a password field, and is taken for one.
    Unanswered,
};

enum class SelectionReadFailure : std::uint8_t {
    NothingSelected,  // the element has no selection (any more)
    Unreadable,       // it has one, but did not hand its text over
};

class SelectionProbe {
  public:
    virtual ~SelectionProbe() = default;

    // The selection of the element that has the keyboard focus in the front program (or in a
    // program it started), or of the nearest of its five closest containers that holds text,
    // with the first 8 characters read to tell its mode. Nothing for Velmir's own windows (no
    // bus call made), for a program whose name is in `blocked_programs`, for a password field or
    // an element that did not say whether it is one (a later call asks again), and for an empty
    // selection.
    virtual std::optional<SelectionTarget> probe_focused_selection(
        std::span<const std::string> blocked_programs) = 0;

    // The same, reading at most max_characters of the selection in the same pass (into `text`)
    // for a flow that starts at once. No `text` when that read failed: read_selection tells why.
    virtual std::optional<SelectionTarget> probe_and_read_focused_selection(
        std::span<const std::string> blocked_programs, std::size_t max_characters) = 0;

    // The first selection of an element, at most max_characters of it, as UTF-8 (invalid
    // sequences replaced by U+FFFD).
    virtual Result<SecureString, SelectionReadFailure> read_selection(
        const TextElement& element, std::size_t max_characters) = 0;

    // Whether the element with the keyboard focus in the front program (or in a program it
    // started), or one of its five closest containers of the same program, is a password field:
    // asked before anything copies from that program by a keystroke. Unknown for Velmir's own
    // windows (no bus call made) and for a program that is not on the bus; Unanswered where a
    // question to the bus went unanswered.
    virtual FocusSecrecy focus_secrecy() = 0;

    // Whether focus and selection changes are reported (the bus stops sending them when off).
    virtual void set_listening(bool on) = 0;
};

// The probe on the session's accessibility bus, run on the thread that iterates `context`: the
// bus's answers and events are dispatched there, and on_event is called there (it must only take
// note: it may run while a probe waits for an answer). Every call to another program gives up
// after 200 ms (300 ms for a program still starting). Null when there is no accessibility bus.
//
// The accessibility library keeps one bus connection per process, and a toolkit's accessibility
// bridge in the same process answers other programs (screen readers) over that very connection:
// once `context` dispatches it, the bridge's handlers run on this thread too, reading the
// toolkit's objects beside the toolkit's own thread. Only a process without a toolkit of its own
// makes this probe; the agent asks its probe process (probe_process.hpp).
std::unique_ptr<SelectionProbe> make_atspi_selection_probe(
    ForegroundWindow& foreground, GMainContext* context, std::function<void(AccessEvent)> on_event,
    pid_t own_pid = getpid());

}  // namespace velmir::desktop
