#pragma once
// The probe over AT-SPI 2, declared here so that its tests and the benchmark can count its calls.

#include <atspi/atspi.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/process_tree.hpp"
#include "desktop/selection_probe.hpp"

namespace velmir::desktop {

// One owned reference on a GObject of the accessibility library.
template <class T>
class GRef {
  public:
    GRef() = default;
    // Takes over a reference the caller owns.
    static GRef adopt(T* object) {
        GRef ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static GRef share(T* object) {
        if (object != nullptr) g_object_ref(object);
        return adopt(object);
    }
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    GRef(const GRef& other) : object_(other.object_) {
        if (object_ != nullptr) g_object_ref(object_);
    }
    GRef& operator=(const GRef& other) {
        if (this != &other) *this = share(other.object_);
        return *this;
    }
    ~GRef() { reset(); }

    T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    T* release() noexcept { return std::exchange(object_, nullptr); }
    void reset(T* object = nullptr) noexcept {
        if (object_ != nullptr) g_object_unref(object_);
        object_ = object;
    }

  private:
    T* object_ = nullptr;
};

using AccessibleRef = GRef<AtspiAccessible>;
using TextRef = GRef<AtspiText>;

class AtspiSelectionProbe final : public SelectionProbe {
  public:
    struct Counters {
        // Calls into the accessibility library that may go to the bus.
        std::uint64_t calls = 0;
        // Containers of the focused element looked at.
        std::uint64_t ancestors = 0;
    };

    AtspiSelectionProbe(ForegroundWindow& foreground, std::function<void(AccessEvent)> on_event,
                        pid_t own_pid);
    ~AtspiSelectionProbe() override;

    std::optional<SelectionTarget> probe_focused_selection(
        std::span<const std::string> blocked_programs) override;
    std::optional<SelectionTarget> probe_and_read_focused_selection(
        std::span<const std::string> blocked_programs, std::size_t max_characters) override;
    Result<SecureString, SelectionReadFailure> read_selection(const TextElement& element,
                                                              std::size_t max_characters) override;
    FocusSecrecy focus_secrecy() override;
    void set_listening(bool on) override;

    const Counters& counters() const noexcept { return counters_; }

  private:
    struct Probed {
        ScreenRect anchor;
        SelectionMode mode;
        std::optional<SecureString> text;
    };
    // Character offsets, start <= end.
    struct Span {
        gint start;
        gint end;
    };

    static void on_bus_event(AtspiEvent* event, void* self);
    void note(const AtspiEvent& event);

    // The element with the keyboard focus in the front program or a program it started; none
    // when none is known, `unanswered` when the front program was asked and did not answer.
    struct FrontFocus {
        AccessibleRef element;
        bool unanswered = false;
    };

    // The process of an element's program: none when the element's program has left the bus or
    // has no process; `unanswered` when the bus was asked and did not answer.
    struct ProcessAnswer {
        std::optional<pid_t> pid;
        bool unanswered = false;
    };
    ProcessAnswer process_of(AtspiAccessible* element);
    // In the front program (window `front`, process `pid`).
    FrontFocus focus_in_front(WindowId front, pid_t pid);
    // The role of an element; none when the bus did not answer.
    std::optional<AtspiRole> role_of(AtspiAccessible* element);
    // True also when the element did not say what it is: its text is never read then.
    bool may_be_password(AtspiAccessible* element);
    TextRef text_of(AtspiAccessible* element);
    std::optional<Span> first_selection(AtspiText* text);
    // read_characters 0: only as much as tells the mode.
    std::optional<SelectionTarget> probe(std::span<const std::string> blocked_programs,
                                         std::size_t read_characters);
    std::optional<Probed> probe_text(AtspiText* text, std::size_t read_characters);
    // False when the search could not be done: the bus, or the program, did not answer in time.
    bool find_focus(WindowId front, pid_t pid);

    ForegroundWindow& foreground_;
    std::function<void(AccessEvent)> on_event_;
    pid_t own_pid_;
    bool listening_ = false;
    AccessibleRef focused_;
    // The element that last lost the focus to nothing or to another program's element (see
    // focus_in_front).
    AccessibleRef unfocused_;
    // The front window the focus was last looked for in: looked for once per window, again
    // while the search goes unanswered.
    WindowId searched_window_ = kNoWindow;
    // Process ids of the programs on the bus, by their bus names (which are never reused).
    std::map<std::string, pid_t> processes_;
    ProcessTreeCache process_tree_;
    Counters counters_;
};

}  // namespace velmir::desktop
