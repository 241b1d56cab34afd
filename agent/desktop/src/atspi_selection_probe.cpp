#include "atspi_selection_probe.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"
#include "desktop/program_names.hpp"

namespace velmir::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a call to another program may take, and how long a program that has just appeared on
// the bus gets instead.
constexpr int kCallTimeoutMs = 200;
constexpr int kStartingProgramTimeoutMs = 300;
// Containers of the focused element looked at for text, and the time they get.
constexpr std::uint64_t kMostAncestors = 5;
constexpr milliseconds kAncestorBudget{20};
// Characters read to tell a token from plain text.
constexpr std::size_t kProbeCharacters = 8;
// Looking for the focused element of a program whose focus was never reported.
constexpr milliseconds kFocusSearchBudget{100};

constexpr const char* kFocusEvent = "object:state-changed:focused";
constexpr const char* kSelectionEvent = "object:text-selection-changed";

struct ErrorSlot {
    GError* error = nullptr;
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
    GError** out() {
        if (error != nullptr) g_clear_error(&error);
        return &error;
    }
    bool failed() const { return error != nullptr; }
};

// The bus name of the program an element belongs to; empty when unknown.
std::string_view bus_name_of(AtspiAccessible* element) {
    const AtspiApplication* app = element->parent.app;
    return app != nullptr && app->bus_name != nullptr ? std::string_view(app->bus_name)
                                                      : std::string_view();
}

// A text the library allocated, wiped before it is freed.
void wipe_and_free(gchar* text) {
    if (text == nullptr) return;
    secure_wipe(text, std::strlen(text));
    g_free(text);
}

// The first `count` characters of a UTF-8 text (an invalid byte counts as one).
std::string_view first_characters(std::string_view text, std::size_t count) noexcept {
    std::size_t at = 0;
    for (; count > 0 && at < text.size(); --count) at += utf8_sequence_at(text.substr(at)).length;
    return text.substr(0, at);
}

// A box the library reported (and allocated), as an anchor.
std::optional<ScreenRect> anchor_of_box(AtspiRect* box) {
    if (box == nullptr) return std::nullopt;
    const ExtentBox extent{static_cast<double>(box->x), static_cast<double>(box->y),
                           static_cast<double>(box->width), static_cast<double>(box->height)};
    g_free(box);
    return anchor_of({&extent, 1});
}

// The bus tells a process of an event type once, however many listen to it there, and stops
// at the first deregistration: one listener per process, passing events to every probe that
// listens. Used on the thread that iterates the probes' main context only.
struct SharedListener {
    AtspiEventListener* listener = nullptr;
    std::vector<AtspiSelectionProbe*> probes;
};

SharedListener& shared_listener() {
    static SharedListener shared;
    return shared;
}

}  // namespace

TextElement::TextElement(void* reference) noexcept
    : TextElement(reference, [](void* object) { g_object_unref(object); }) {}

TextElement::TextElement(TextElement&& other) noexcept
    : reference_(std::exchange(other.reference_, nullptr)),
      release_(std::exchange(other.release_, nullptr)) {}

TextElement& TextElement::operator=(TextElement&& other) noexcept {
    if (this != &other) {
        if (reference_ != nullptr) release_(reference_);
        reference_ = std::exchange(other.reference_, nullptr);
        release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
}

TextElement::~TextElement() {
    if (reference_ != nullptr) release_(reference_);
}

AtspiSelectionProbe::AtspiSelectionProbe(ForegroundWindow& foreground,
                                         std::function<void(AccessEvent)> on_event, pid_t own_pid)
    : foreground_(foreground), on_event_(std::move(on_event)), own_pid_(own_pid) {
    set_listening(true);
}

AtspiSelectionProbe::~AtspiSelectionProbe() {
    set_listening(false);
}

void AtspiSelectionProbe::set_listening(bool on) {
    if (on == listening_) return;
    listening_ = on;
    // Focus changes go unreported while off: the focus is looked for again when needed.
    focused_.reset();
    unfocused_.reset();
    searched_window_ = kNoWindow;
    SharedListener& shared = shared_listener();
    if (on) {
        shared.probes.push_back(this);
        if (shared.listener != nullptr) return;
        shared.listener =
            atspi_event_listener_new(&AtspiSelectionProbe::on_bus_event, nullptr, nullptr);
        for (const char* event : {kFocusEvent, kSelectionEvent}) {
            atspi_event_listener_register(shared.listener, event, nullptr);
        }
        return;
    }
    std::erase(shared.probes, this);
    if (!shared.probes.empty() || shared.listener == nullptr) return;
    for (const char* event : {kFocusEvent, kSelectionEvent}) {
        atspi_event_listener_deregister(shared.listener, event, nullptr);
    }
    g_object_unref(std::exchange(shared.listener, nullptr));
}

void AtspiSelectionProbe::on_bus_event(AtspiEvent* event, void*) {
    // A copy: a probe may stop listening while it takes note.
    const std::vector<AtspiSelectionProbe*> probes = shared_listener().probes;
    for (AtspiSelectionProbe* probe : probes) probe->note(*event);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Takes note and queues, nothing more: no call to the bus is made here. The focused element is
// followed from the focus events, and of the selection changes of all programs only those of
// that element are passed on.
void AtspiSelectionProbe::note(const AtspiEvent& event) {
    if (event.type == nullptr || event.source == nullptr) return;
    const std::string_view type(event.type);
    if (type.starts_with(kFocusEvent)) {
        if (event.detail1 != 0) {
            // Another program's elements may take the focus while the program in front keeps its
            // window's (Velmir's own popup, pressed beside the selection): the element they took
            // it from stays the one the user works in for as long as its program is in front (see
            // focus_in_front), however often the focus moves inside the other program.
            if (focused_ && bus_name_of(focused_.get()) != bus_name_of(event.source))
                unfocused_ = std::move(focused_);
            focused_ = AccessibleRef::share(event.source);
        } else if (focused_.get() == event.source) {
            unfocused_ = std::move(focused_);
            focused_.reset();
        } else {
            return;
        }
        on_event_(AccessEvent::FocusChanged);
    } else if (type.starts_with(kSelectionEvent) && focused_.get() == event.source) {
        on_event_(AccessEvent::SelectionChanged);
    }
}

AtspiSelectionProbe::ProcessAnswer AtspiSelectionProbe::process_of(AtspiAccessible* element) {
    const std::string bus_name(bus_name_of(element));
    // An element whose program has left the bus belongs to no program there.
    if (bus_name.empty()) return {};
    const auto known = processes_.find(bus_name);
    if (known != processes_.end()) return {known->second};
    ErrorSlot error;
    ++counters_.calls;
    const guint pid = atspi_accessible_get_process_id(element, error.out());
    // A loaded bus lets the question time out: the element may well be the front program's.
    if (error.failed()) return {std::nullopt, true};
    if (pid == 0) return {};
    processes_.emplace(bus_name, static_cast<pid_t>(pid));
    return {static_cast<pid_t>(pid)};
}

std::optional<AtspiRole> AtspiSelectionProbe::role_of(AtspiAccessible* element) {
    ErrorSlot error;
    ++counters_.calls;
    const AtspiRole role = atspi_accessible_get_role(element, error.out());
    if (error.failed()) return std::nullopt;
    return role;
}

// A program on a loaded bus lets the question time out, a password field as readily as any
// other element: one that did not answer is never read.
bool AtspiSelectionProbe::may_be_password(AtspiAccessible* element) {
    const std::optional<AtspiRole> role = role_of(element);
    return !role || *role == ATSPI_ROLE_PASSWORD_TEXT;
}

TextRef AtspiSelectionProbe::text_of(AtspiAccessible* element) {
    ++counters_.calls;
    return TextRef::adopt(atspi_accessible_get_text_iface(element));
}

AtspiSelectionProbe::FrontFocus AtspiSelectionProbe::focus_in_front(WindowId front, pid_t pid) {
    const auto in_front_program = [&](const ProcessAnswer& element) {
        return element.pid &&
               (*element.pid == pid || process_tree_.descends_from(pid, *element.pid));
    };
    ProcessAnswer focus_pid;
    if (focused_) focus_pid = process_of(focused_.get());
    bool search_unanswered = false;
    if (!in_front_program(focus_pid)) {
        search_unanswered = !find_focus(front, pid);
        if (focused_) focus_pid = process_of(focused_.get());
    }
    // A copy: an event may replace the focus while the probe waits for an answer.
    AccessibleRef focus = focused_;
    // The shortcut's own key grab takes the focus from the front program's window while the keys
    // are down, and the toolkit reports it back only after the shortcut fired; a program that is
    // not in front may report an element of its own as focused: the element that lost the focus
    // to nothing or to such an element still is the one the user works in, as long as its
    // program is in front.
    bool left_unanswered = false;
    if (!in_front_program(focus_pid) && unfocused_) {
        const AccessibleRef left = unfocused_;
        const ProcessAnswer left_pid = process_of(left.get());
        left_unanswered = left_pid.unanswered;
        if (in_front_program(left_pid)) {
            focus = left;
            focus_pid = left_pid;
        }
    }
    // Another platform goes on to search web panes that child processes draw into the window;
    // here such programs expose their content in the window's own tree, which the focused element
    // leads to, so there is nothing left to search.
    if (!focus || !in_front_program(focus_pid))
        return {{}, search_unanswered || focus_pid.unanswered || left_unanswered};
    return {focus, false};
}

FocusSecrecy AtspiSelectionProbe::focus_secrecy() {
    const WindowId front = foreground_.front_window();
    const pid_t pid = foreground_.process_of(front);
    if (pid <= 0 || pid == own_pid_) return FocusSecrecy::Unknown;
    const FrontFocus found = focus_in_front(front, pid);
    if (!found.element) return found.unanswered ? FocusSecrecy::Unanswered : FocusSecrecy::Unknown;
    const AccessibleRef& focus = found.element;
    // Every question below that goes unanswered leaves a container that may be a password
    // field, or may hold one's text.
    const std::optional<AtspiRole> role = role_of(focus.get());
    if (!role) return FocusSecrecy::Unanswered;
    if (*role == ATSPI_ROLE_PASSWORD_TEXT) return FocusSecrecy::Password;
    // The containers the probe looks at for text, every one of them: a keystroke sent to the
    // focused element reaches those around it too, and a password field's own text may sit in
    // one. Not bound by the probe's time budget: this is asked once per copy, not per tick.
    const std::string_view program = bus_name_of(focus.get());
    AccessibleRef current = focus;
    for (std::uint64_t examined = 0; examined < kMostAncestors; ++examined) {
        ErrorSlot error;
        ++counters_.calls;
        AccessibleRef parent =
            AccessibleRef::adopt(atspi_accessible_get_parent(current.get(), error.out()));
        if (error.failed()) return FocusSecrecy::Unanswered;
        if (!parent || bus_name_of(parent.get()) != program) break;
        ++counters_.ancestors;
        const std::optional<AtspiRole> parent_role = role_of(parent.get());
        if (!parent_role) return FocusSecrecy::Unanswered;
        if (*parent_role == ATSPI_ROLE_PASSWORD_TEXT) return FocusSecrecy::Password;
        current = std::move(parent);
    }
    return FocusSecrecy::Ordinary;
}

std::optional<SelectionTarget> AtspiSelectionProbe::probe_focused_selection(
    std::span<const std::string> blocked_programs) {
    return probe(blocked_programs, 0);
}

std::optional<SelectionTarget> AtspiSelectionProbe::probe_and_read_focused_selection(
    std::span<const std::string> blocked_programs, std::size_t max_characters) {
    return probe(blocked_programs, max_characters);
}

std::optional<SelectionTarget> AtspiSelectionProbe::probe(
    std::span<const std::string> blocked_programs, std::size_t read_characters) {
    const WindowId front = foreground_.front_window();
    const pid_t pid = foreground_.process_of(front);
    if (pid <= 0 || pid == own_pid_) return std::nullopt;

    std::optional<std::string> app;
    if (const auto program = program_name_of(pid)) app = normalize_program_name(*program);
    if (app && std::find(blocked_programs.begin(), blocked_programs.end(), *app) !=
                   blocked_programs.end()) {
        return std::nullopt;
    }

    const AccessibleRef focus = focus_in_front(front, pid).element;
    if (!focus || may_be_password(focus.get())) return std::nullopt;

    TextRef text = text_of(focus.get());
    // The nearest of a few containers that holds text, within a small time budget.
    if (!text) {
        const auto deadline = Clock::now() + kAncestorBudget;
        const std::string_view program = bus_name_of(focus.get());
        AccessibleRef current = focus;
        std::uint64_t examined = 0;
        while (Clock::now() < deadline && examined < kMostAncestors) {
            ErrorSlot error;
            ++counters_.calls;
            AccessibleRef parent =
                AccessibleRef::adopt(atspi_accessible_get_parent(current.get(), error.out()));
            if (error.failed() || !parent || bus_name_of(parent.get()) != program) break;
            ++examined;
            ++counters_.ancestors;
            if (may_be_password(parent.get())) break;
            text = text_of(parent.get());
            if (text) break;
            current = std::move(parent);
        }
        if (!text) return std::nullopt;
    }

    auto probed = probe_text(text.get(), read_characters);
    if (!probed) return std::nullopt;
    SelectionTarget target;
    target.app = std::move(app);
    target.element = TextElement(text.release());
    target.window = front;
    target.anchor = probed->anchor;
    target.pid = pid;
    target.mode = probed->mode;
    target.text = std::move(probed->text);
    return target;
}

std::optional<AtspiSelectionProbe::Span> AtspiSelectionProbe::first_selection(AtspiText* text) {
    ErrorSlot error;
    ++counters_.calls;
    const gint selections = atspi_text_get_n_selections(text, error.out());
    if (error.failed() || selections < 1) return std::nullopt;
    ++counters_.calls;
    AtspiRange* range = atspi_text_get_selection(text, 0, error.out());
    std::optional<Span> span;
    if (!error.failed() && range != nullptr) {
        span = Span{range->start_offset, std::max(range->start_offset, range->end_offset)};
    }
    g_free(range);
    return span;
}

std::optional<AtspiSelectionProbe::Probed> AtspiSelectionProbe::probe_text(
    AtspiText* text, std::size_t read_characters) {
    const auto selection = first_selection(text);
    if (!selection || selection->end <= selection->start) return std::nullopt;
    const gint start = selection->start;
    const gint end = selection->end;
    const auto length = static_cast<gint>(
        std::min<std::size_t>(std::max<std::size_t>(read_characters, kProbeCharacters),
                              static_cast<std::size_t>(end - start)));

    ErrorSlot error;
    ++counters_.calls;
    gchar* head = atspi_text_get_text(text, start, start + length, error.out());
    if (error.failed() || head == nullptr || *head == '\0') {
        wipe_and_free(head);
        return std::nullopt;
    }
    const SelectionMode mode = selection_mode_of(first_characters(head, kProbeCharacters));
    std::optional<SecureString> read;
    if (read_characters > 0) {
        // The toolkit gave at most `length` characters: only a read shorter than the probe's
        // own characters needs cutting, and a megabyte is not walked twice for nothing.
        const std::string_view got(head);
        read = utf8_lossy<SecureString>(static_cast<std::size_t>(length) > read_characters
                                            ? first_characters(got, read_characters)
                                            : got);
    }
    wipe_and_free(head);

    // The last character's box; a character that draws nothing (a line break) leaves the box
    // of the whole selection.
    ++counters_.calls;
    std::optional<ScreenRect> anchor = anchor_of_box(
        atspi_text_get_character_extents(text, end - 1, ATSPI_COORD_TYPE_SCREEN, error.out()));
    if (!anchor) {
        ++counters_.calls;
        anchor = anchor_of_box(
            atspi_text_get_range_extents(text, start, end, ATSPI_COORD_TYPE_SCREEN, error.out()));
    }
    if (!anchor) return std::nullopt;
    return Probed{*anchor, mode, std::move(read)};
}

Result<SecureString, SelectionReadFailure> AtspiSelectionProbe::read_selection(
    const TextElement& element, std::size_t max_characters) {
    auto* text = static_cast<AtspiText*>(element.reference());
    if (text == nullptr) return SelectionReadFailure::NothingSelected;
    const auto selection = first_selection(text);
    if (!selection) return SelectionReadFailure::NothingSelected;
    const gint start = selection->start;
    const auto length = static_cast<gint>(std::min<std::size_t>(
        max_characters, static_cast<std::size_t>(selection->end - selection->start)));
    ErrorSlot error;
    ++counters_.calls;
    gchar* whole = atspi_text_get_text(text, start, start + length, error.out());
    if (error.failed()) {
        wipe_and_free(whole);
        return SelectionReadFailure::Unreadable;
    }
    SecureString selected = utf8_lossy<SecureString>(whole != nullptr ? whole : "");
    wipe_and_free(whole);
    return selected;
}

// A program whose focus was never reported (it had it before the probe began listening, or
// while it was not listening): ask it which of its elements has the focus, once per front window.
// A search the bus or the program left unanswered is done again at the next call.
bool AtspiSelectionProbe::find_focus(WindowId front, pid_t pid) {
    if (front == searched_window_) return true;
    const auto deadline = Clock::now() + kFocusSearchBudget;
    const AccessibleRef desktop = AccessibleRef::adopt(atspi_get_desktop(0));
    if (!desktop) return false;
    ErrorSlot error;
    ++counters_.calls;
    const gint programs = atspi_accessible_get_child_count(desktop.get(), error.out());
    if (error.failed()) return false;
    for (gint i = 0; i < programs; ++i) {
        if (Clock::now() >= deadline) return false;
        ++counters_.calls;
        const AccessibleRef program = AccessibleRef::adopt(
            atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
        if (error.failed()) return false;
        if (!program) continue;
        const ProcessAnswer program_pid = process_of(program.get());
        if (program_pid.unanswered) return false;
        // A program that has left the bus is not the one in front.
        if (program_pid.pid != pid) continue;
        const GRef<AtspiCollection> collection =
            GRef<AtspiCollection>::adopt(atspi_accessible_get_collection_iface(program.get()));
        if (!collection) break;
        GArray* focused = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        const AtspiStateType focused_state = ATSPI_STATE_FOCUSED;
        g_array_append_val(focused, focused_state);
        const GRef<AtspiStateSet> states = GRef<AtspiStateSet>::adopt(atspi_state_set_new(focused));
        g_array_free(focused, TRUE);
        const GRef<AtspiMatchRule> rule = GRef<AtspiMatchRule>::adopt(atspi_match_rule_new(
            states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
            ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        ++counters_.calls;
        GArray* found = atspi_collection_get_matches(collection.get(), rule.get(),
                                                     ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE,
                                                     error.out());
        if (found != nullptr) {
            if (!error.failed() && found->len > 0) {
                focused_ = AccessibleRef::share(g_array_index(found, AtspiAccessible*, 0));
            }
            for (guint j = 0; j < found->len; ++j) {
                g_object_unref(g_array_index(found, AtspiAccessible*, j));
            }
            g_array_free(found, TRUE);
        }
        if (error.failed()) return false;
        break;
    }
    searched_window_ = front;
    return true;
}

std::unique_ptr<SelectionProbe> make_atspi_selection_probe(
    ForegroundWindow& foreground, GMainContext* context, std::function<void(AccessEvent)> on_event,
    pid_t own_pid) {
    // The library keeps one connection to the bus for the whole process.
    if (atspi_init() > 1) return nullptr;
    atspi_set_main_context(context);
    // No bus, or nobody keeping the list of programs on it: nothing to probe. The library loads
    // that list once for the process, at the first sight of the desktop, and keeps an empty one
    // when the answer is late: it is asked for with the library's own patience, before the short
    // time-outs meant for programs that hang.
    const AccessibleRef desktop = AccessibleRef::adopt(atspi_get_desktop(0));
    ErrorSlot error;
    if (desktop) atspi_accessible_get_child_count(desktop.get(), error.out());
    atspi_set_timeout(kCallTimeoutMs, kStartingProgramTimeoutMs);
    if (!desktop || error.failed()) {
        // The caller's context may go as soon as this returns.
        atspi_set_main_context(nullptr);
        return nullptr;
    }
    return std::make_unique<AtspiSelectionProbe>(foreground, std::move(on_event), own_pid);
}

}  // namespace velmir::desktop
