// The text flow: the shield beside a selection, the start of a flow by a click or a shortcut,
// the picker, the paste-back of a token and the card of a decrypted text, and the notices.
#include <algorithm>
#include <utility>

#include "assist/assist_worker.hpp"
#include "assist/text_shape.hpp"
#include "desktop/copy_fallback.hpp"
#include "desktop/program_names.hpp"

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

constexpr auto kOkToast = 3500ms;
constexpr auto kErrorToast = 8s;
constexpr auto kCard = 60s;
constexpr auto kPastePause = 500ms;
constexpr auto kPickerRefresh = 30s;
// How long the window manager may take to hand the focus to a window it was asked to: the popup,
// or the text's window again once the popup is gone. A busy window manager answers in well over
// half a second, an idle one within a few milliseconds; the wait ends as soon as the focus comes.
constexpr auto kFocusWait = 2s;
// How long, and how often, the text's selection is read again after its window got the focus
// back before it counts as gone; the reads bound the wait on a clock that does not move.
constexpr auto kSelectionWait = 1s;
constexpr auto kSelectionReread = 50ms;
constexpr int kSelectionReads = 20;

constexpr std::string_view kNothingSelected = "Nothing selected";
constexpr std::string_view kSelectFirst = "Select the text first, then try again.";
constexpr std::string_view kSelectFirstShortcut =
    "Select the text first, then press the shortcut again.";
constexpr std::string_view kCouldntEncrypt = "Couldn't encrypt";
constexpr std::string_view kCouldntDecrypt = "Couldn't decrypt";
constexpr std::string_view kSignIn = "Sign in to Velmir";
constexpr std::string_view kSignInMessage = "Open Velmir and sign in, then try again.";
constexpr std::string_view kNotPasted = "Encrypted, but not pasted";
constexpr std::string_view kLeftApp =
    "You left the app, so nothing was replaced. The token is copied: paste it with Ctrl+V.";
constexpr std::string_view kSelectionChanged =
    "The selection changed, so nothing was replaced. The token is copied: paste it with Ctrl+V.";
constexpr std::string_view kClipboardHeld = "Another program is holding the clipboard. Try again.";
constexpr std::string_view kPasswordField = "This is a password field";
constexpr std::string_view kPasswordFieldMessage =
    "Velmir never copies from password fields. Select other text, then try again.";
constexpr std::string_view kPasteRefused =
    "This desktop didn't let Velmir paste here. The token is copied: paste it with Ctrl+V.";

std::string_view text_of(const SecureString& text) noexcept {
    return {text.data(), text.size()};
}

bool only_white_space(std::string_view text) noexcept {
    const BlankMargins margins = split_blank_margins(text);
    return margins.core.empty();
}

}  // namespace

void AssistWorker::show_view(AssistView view, bool activate) {
    const ViewKind kind = kind_of(view);
    if (kind != ViewKind::Shield && kind != ViewKind::Menu) shield_mode_.reset();
    if (deps_.popup != nullptr) {
        if (kind == ViewKind::Hidden)
            deps_.popup->hide();
        else
            deps_.popup->present(kind, PopupPlacement{anchor_, dragged_, activate, size_for(kind)});
    }
    deps_.board->publish(std::move(view));
    if (activate) had_front_ = await_own_front();
}

ViewSize AssistWorker::size_for(ViewKind kind) const {
    return fitted_ && fitted_->kind == kind ? fitted_->size : view_size(kind);
}

// The page's size for the view on screen, at most the kind's own: anything else (a view that
// went meanwhile, a size beyond the kind's) leaves the window as it is.
void AssistWorker::fit_view(std::uint64_t version, ViewSize size) {
    if (version != deps_.board->version()) return;
    const ViewKind kind = deps_.board->kind();
    const ViewSize most = view_size(kind);
    if (kind == ViewKind::Hidden || size.width < 1 || size.height < 1 || size.width > most.width ||
        size.height > most.height)
        return;
    const ViewSize was = size_for(kind);
    fitted_ = Fitted{kind, size};
    if (deps_.popup != nullptr && (was.width != size.width || was.height != size.height))
        deps_.popup->present(kind, PopupPlacement{anchor_, dragged_, false, size});
}

// The window manager gives the popup the focus a moment after it was asked: until then the
// program the text came from is still in front, and a tick would take that for the user going
// back to it (ending a picker, turning a menu back into a shield).
bool AssistWorker::await_own_front() {
    if (layers_.foreground == nullptr) return false;
    return layers_.foreground->await_front(
        [this](desktop::WindowId window) { return is_own(window); }, kFocusWait);
}

void AssistWorker::hide_popup() {
    shield_mode_.reset();
    notice_deadline_.reset();
    if (deps_.popup != nullptr) deps_.popup->hide();
    deps_.board->publish(view::Hidden{});
}

void AssistWorker::cancel_flow() {
    ++generation_;
    flow_ = flow::Idle{};
    dragged_ = false;
    hide_popup();
}

void AssistWorker::show_notice(bool ok, std::string title, std::string message) {
    flow_ = flow::Idle{};
    show_view(view::Toast{ok ? "ok" : "error", std::move(title), std::move(message)}, false);
    notice_deadline_ = deps_.now() + (ok ? std::chrono::milliseconds(kOkToast)
                                         : std::chrono::milliseconds(kErrorToast));
}

desktop::WindowId AssistWorker::front_window() {
    return layers_.foreground != nullptr ? layers_.foreground->front_window() : desktop::kNoWindow;
}

bool AssistWorker::is_own(desktop::WindowId window) {
    if (window == desktop::kNoWindow || layers_.foreground == nullptr) return false;
    return layers_.foreground->process_of(window) == deps_.own_pid;
}

// A program the user turned Desktop Assist off in gets nothing from the shortcuts either: no
// notice and, above all, no copy of its selection through the clipboard.
bool AssistWorker::is_blocked(desktop::WindowId window) {
    if (window == desktop::kNoWindow || layers_.foreground == nullptr) return false;
    const pid_t pid = layers_.foreground->process_of(window);
    if (pid <= 0) return false;
    const auto program = desktop::program_name_of(pid);
    if (!program) return false;
    const auto name = desktop::normalize_program_name(*program);
    if (!name) return false;
    const std::vector<std::string> blocked = deps_.prefs->prefs().blocked_apps;
    return std::find(blocked.begin(), blocked.end(), *name) != blocked.end();
}

desktop::ScreenRect AssistWorker::mouse_rect() {
    std::optional<desktop::ScreenPoint> at;
    if (layers_.foreground != nullptr) at = layers_.foreground->pointer();
    if (!at) return {200, 200, 201, 216};
    return {at->x, at->y, at->x + 1, at->y + 16};
}

void AssistWorker::track_selection() {
    const std::optional<std::string> user = refresh_session_user();
    const WorkerPrefs prefs = deps_.prefs->prefs();
    if (!prefs.enabled || !user) {
        const ViewKind shown = kind_of(deps_.board->read());
        if (shown != ViewKind::Hidden && shown != ViewKind::Toast) cancel_flow();
        target_.reset();
        return;
    }
    if (!cache_) reload_groups_if_stale();
    const desktop::WindowId front = front_window();
    const bool own = is_own(front);
    had_front_ = had_front_ || own;
    switch (flow_kind()) {
        case FlowKind::Encrypting:
        case FlowKind::Decrypting:
            return;
        case FlowKind::WaitingForGroups:
        case FlowKind::Picking:
            if (!own) cancel_flow();
            return;
        case FlowKind::ShowingCard:
            if (!own && front != flow_window_) cancel_flow();
            return;
        case FlowKind::Idle:
            if (own) return;
            break;
    }

    const ViewKind shown = kind_of(deps_.board->read());
    // A menu turns back into the shield once the user left it for the text. Until the window
    // manager first gave it the focus it asked for (on a busy desktop that takes seconds), the
    // text's program still in front, or a probe it answers late, says nothing of the user.
    if (shown == ViewKind::Menu && !had_front_ && target_ && front == target_->window) return;
    std::optional<desktop::SelectionTarget> probed;
    if (layers_.probe != nullptr)
        probed = layers_.probe->probe_focused_selection(prefs.blocked_apps);
    if (!probed) {
        target_.reset();
        dismissed_.reset();
        if (shown == ViewKind::Shield || shown == ViewKind::Menu) {
            dragged_ = false;
            hide_popup();
        }
        return;
    }
    if (shown == ViewKind::Toast) {
        if (probed->anchor == anchor_) {
            target_ = std::move(probed);
            return;
        }
        notice_deadline_.reset();
    }
    if (dismissed_ && dismissed_->window == probed->window &&
        dismissed_->anchor == probed->anchor) {
        if (shown != ViewKind::Hidden) hide_popup();
        target_ = std::move(probed);
        return;
    }
    dismissed_.reset();
    bool show = false;
    if (!shield_mode_ || probed->anchor != shield_anchor_) {
        dragged_ = false;
        show = true;
    } else if (probed->mode != *shield_mode_ || shown == ViewKind::Menu) {
        show = true;
    }
    if (show) {
        const SelectionMode mode = probed->mode;
        anchor_ = probed->anchor;
        show_view(view::Shield{mode}, false);
        shield_anchor_ = probed->anchor;
        shield_mode_ = mode;
        if (mode == SelectionMode::Encrypt) reload_groups_if_stale();
    }
    target_ = std::move(probed);
}

void AssistWorker::read_selection_and_start(desktop::SelectionTarget target, StartMode mode) {
    anchor_ = target.anchor;
    flow_window_ = target.window;
    if (layers_.probe == nullptr) return;
    auto text = target.text
                    ? Result<SecureString, desktop::SelectionReadFailure>(std::move(*target.text))
                    : layers_.probe->read_selection(target.element, kReadCharacters);
    if (!text) {
        if (text.error() == desktop::SelectionReadFailure::NothingSelected)
            show_notice(false, std::string(kNothingSelected), std::string(kSelectFirst));
        else
            show_notice(false, "Couldn't read the selection",
                        "Something went wrong inside Velmir. Try again; if it keeps happening, "
                        "restart the computer.");
        return;
    }
    start_text_flow(std::move(*text), target.window, std::move(target.element), mode);
}

void AssistWorker::start_text_flow(SecureString text, desktop::WindowId window,
                                   desktop::TextElement element, StartMode mode) {
    const BlankMargins margins = split_blank_margins(text_of(text));
    if (margins.core.empty()) {
        show_notice(false, std::string(kNothingSelected), std::string(kSelectFirst));
        return;
    }
    if (margins.core.size() > kMaxCoreBytes) {
        show_notice(
            false, std::string(kCouldntEncrypt),
            std::string(engine_client::command_error_message(ipc_proto::ErrorCode::too_large)));
        return;
    }
    std::optional<SecureString> token = token_of(margins.core);
    const bool decrypt = mode == StartMode::Decrypt || (mode == StartMode::Automatic && token);
    if (decrypt) {
        if (!token) {
            show_notice(false, std::string(kCouldntDecrypt),
                        "That isn't a Velmir token. Select the whole text that starts with VEL:.");
            return;
        }
        ++generation_;
        flow_window_ = window;
        notice_deadline_.reset();
        flow_ = flow::Decrypting{};
        show_view(view::Busy{kDecryptingLabel, true}, false);
        spawn_job(job::Decrypt{std::move(*token), generation_});
        reload_groups_if_stale();
        return;
    }
    const std::optional<std::string> user = refresh_session_user();
    if (!user) {
        show_notice(false, std::string(kSignIn), std::string(kSignInMessage));
        return;
    }
    ++generation_;
    flow_window_ = window;
    notice_deadline_.reset();
    FlowText from{std::move(text), window, std::move(element)};
    if (cache_ && cache_->user_id == *user && any_usable(cache_->projects)) {
        flow_ = flow::Picking{std::move(from)};
        show_view(view::Picker{cache_->projects, last_group_}, true);
        if (deps_.now() - cache_->loaded_at > kPickerRefresh && !load_in_flight_)
            start_group_load(*user);
        return;
    }
    flow_ = flow::WaitingForGroups{std::move(from)};
    show_view(view::Busy{kLoadingGroupsLabel, true}, true);
    if (!load_in_flight_) start_group_load(*user);
}

void AssistWorker::start_encryption(FlowText from, std::string group_id) {
    last_group_ = group_id;
    const BlankMargins margins = split_blank_margins(text_of(from.text));
    SecureString core(margins.core);
    const desktop::WindowId window = from.window;
    flow_ = flow::Encrypting{std::move(from)};
    // The job first: its result is taken only once this returns, and the engine need not wait
    // for the popup's window to be resized and shown.
    spawn_job(job::Encrypt{std::move(core), std::move(group_id), generation_});
    show_view(view::Busy{kEncryptingLabel, true}, false);
    // The busy view takes no keys: the text's window is asked back to the front while the engine
    // works, and only a check is left for when the token comes. Only from the popup: a user who
    // went to another program meanwhile stays there.
    if (is_own(front_window())) (void)layers_.foreground->ask_front(window);
}

void AssistWorker::show_decrypted_card(DecryptedText decrypted) {
    std::optional<std::string> group;
    if (cache_) {
        for (const AssistProject& project : cache_->projects) {
            for (const AssistGroup& known : project.groups) {
                if (!group && known.id == decrypted.group_id) group = known.name;
            }
        }
    }
    flow_ = flow::ShowingCard{};
    const BlankMargins margins = split_blank_margins(text_of(decrypted.text));
    show_view(view::Card{SecureString(margins.core), std::move(group), false}, false);
    notice_deadline_ = deps_.now() + kCard;
}

void AssistWorker::paste_encrypted_token(FlowText from, const SecureString& token) {
    const BlankMargins margins = split_blank_margins(text_of(from.text));
    SecureString replacement(margins.lead);
    replacement.append(text_of(token));
    replacement.append(margins.trail);
    hide_popup();

    desktop::ClipboardOwner* clipboard = layers_.clipboard;
    auto copy_only = [&](std::string_view reason) {
        if (clipboard != nullptr) (void)clipboard->set_text(text_of(replacement));
        show_notice(false, std::string(kNotPasted), std::string(reason));
    };
    if (!await_text_window(from.window)) return copy_only(kLeftApp);
    if (from.element && !selection_kept(from)) return copy_only(kSelectionChanged);
    if (clipboard == nullptr) return copy_only(kClipboardHeld);
    std::optional<desktop::ClipboardSnapshot> saved = clipboard->save();
    if (clipboard->set_text(text_of(replacement)) != desktop::ClipboardWrite::Done)
        return show_notice(false, std::string(kNotPasted), std::string(kClipboardHeld));
    int sent = 0;
    if (layers_.keys != nullptr) {
        layers_.keys->release_modifier_keys();
        sent = layers_.keys->send_paste_keystroke();
    }
    if (sent < 4) return show_notice(false, std::string(kNotPasted), std::string(kPasteRefused));
    deps_.sleep(kPastePause);
    if (saved) clipboard->restore(std::move(*saved));
    show_notice(true, "Encrypted", "Only your group can read it.");
}

// The text's window gets the focus back from the window manager on its own time once the popup
// is gone (asked at the pick, or now): until then the popup is still in front, or no window is
// (the popup hidden with the focus, the window manager yet to pick the next one). Neither says
// where the user is, and the wait goes on; only another program's window in front does.
bool AssistWorker::await_text_window(desktop::WindowId window) {
    desktop::ForegroundWindow* foreground = layers_.foreground;
    if (foreground == nullptr) return false;
    const Clock::time_point deadline = deps_.now() + kFocusWait;
    bool asked = false;
    for (;;) {
        if (foreground->holds_front(window)) return true;
        const desktop::WindowId front = front_window();
        if (front != window && front != desktop::kNoWindow && !is_own(front)) return false;
        if (!asked && front != window) asked = foreground->ask_front(window);
        const Clock::time_point now = deps_.now();
        if (now >= deadline) return false;
        (void)foreground->await_front([front](desktop::WindowId seen) { return seen != front; },
                                      std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
}

// The window having the focus back does not mean its toolkit is done taking it: the element may
// answer with no selection, or not at all, for a moment after. Only a selection read in full
// that holds other text shows the user changed it; anything else is read again, and only a
// selection never read back within the wait counts as gone.
bool AssistWorker::selection_kept(const FlowText& from) {
    if (layers_.probe == nullptr) return true;
    const Clock::time_point deadline = deps_.now() + kSelectionWait;
    for (int read = 1;; ++read) {
        auto again = layers_.probe->read_selection(from.element, kReadCharacters);
        if (again && !again->empty()) return text_of(*again) == text_of(from.text);
        if (read >= kSelectionReads || deps_.now() >= deadline) return false;
        deps_.sleep(kSelectionReread);
    }
}

void AssistWorker::on_hotkey(StartMode mode) {
    if (!deps_.prefs->prefs().enabled) return;
    const FlowKind kind = flow_kind();
    if (kind != FlowKind::Idle && kind != FlowKind::ShowingCard) return;
    if (!refresh_session_user()) {
        anchor_ = mouse_rect();
        dragged_ = false;
        show_notice(false, std::string(kSignIn), std::string(kSignInMessage));
        return;
    }
    std::optional<desktop::SelectionTarget> probed;
    if (layers_.probe != nullptr)
        probed = layers_.probe->probe_and_read_focused_selection(deps_.prefs->prefs().blocked_apps,
                                                                 kReadCharacters);
    if (probed) {
        if (!shield_mode_ || probed->anchor != shield_anchor_) dragged_ = false;
        read_selection_and_start(std::move(*probed), mode);
        return;
    }
    const desktop::WindowId front = front_window();
    if (is_own(front) || is_blocked(front)) return;
    anchor_ = mouse_rect();
    dragged_ = false;
    flow_window_ = front;
    if (!deps_.prefs->prefs().copy_fallback) {
        show_notice(false, "This app doesn't share its text",
                    "Turn on \"Copy fallback\" in Velmir Settings to use the shortcuts here.");
        return;
    }
    if (layers_.clipboard == nullptr || layers_.keys == nullptr) {
        show_notice(false, std::string(kNothingSelected), std::string(kSelectFirstShortcut));
        return;
    }
    auto copied =
        desktop::copy_selection_via_clipboard(*layers_.clipboard, *layers_.keys, layers_.probe);
    if (!copied && copied.error() == desktop::CopyFailure::PasswordField) {
        show_notice(false, std::string(kPasswordField), std::string(kPasswordFieldMessage));
        return;
    }
    if (!copied || only_white_space(text_of(*copied))) {
        show_notice(false, std::string(kNothingSelected), std::string(kSelectFirstShortcut));
        return;
    }
    start_text_flow(std::move(*copied), front, desktop::TextElement{}, mode);
}

}  // namespace velmir::agent::assist
