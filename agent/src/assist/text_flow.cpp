#include "assist/text_flow.hpp"

#include <utility>

#include "assist/text_shape.hpp"
#include "desktop/copy_fallback.hpp"

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

constexpr auto kCard = 60s;
constexpr auto kPastePause = 500ms;
constexpr auto kPickerRefresh = 30s;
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
constexpr std::string_view kCouldntLoadGroups = "Couldn't load your groups";
constexpr std::string_view kNoApprovedGroup =
    "This device isn't approved for any of your groups yet. Ask your group admins to approve it.";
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
constexpr std::string_view kFieldUnanswered = "Couldn't check this field";
constexpr std::string_view kFieldUnansweredMessage =
    "This app didn't say in time whether this is a password field, so nothing was copied. Try "
    "again in a moment.";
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

TextFlow::TextFlow(const WorkerLayers& layers, const WorkerDeps& deps, FrontWindows& front,
                   PopupStage& stage, GroupCache& groups, JobRunner& jobs)
    : layers_(layers), deps_(deps), front_(front), stage_(stage), groups_(groups), jobs_(jobs) {}

void TextFlow::notice(bool ok, std::string title, std::string message) {
    state_ = flow::Idle{};
    stage_.notice(ok, std::move(title), std::move(message));
}

void TextFlow::cancel() {
    ++generation_;
    state_ = flow::Idle{};
    stage_.set_dragged(false);
    stage_.hide();
}

void TextFlow::notice_ended() {
    if (std::holds_alternative<flow::ShowingCard>(state_))
        cancel();
    else
        stage_.hide();
}

bool TextFlow::lets_shield_follow(desktop::WindowId front, bool own) {
    switch (kind()) {
        case FlowKind::Encrypting:
        case FlowKind::Decrypting:
            return false;
        case FlowKind::WaitingForGroups:
        case FlowKind::Picking:
            // Until its page has drawn it, the view has not asked for the focus yet: the text's
            // program is still in front, which says nothing of the user.
            if (!own && !stage_.awaits_focus()) cancel();
            return false;
        case FlowKind::ShowingCard:
            if (!own && front != window_) cancel();
            return false;
        case FlowKind::Idle:
            break;
    }
    return !own;
}

void TextFlow::load_groups_if_stale() {
    if (!groups_.reload_if_stale()) load_refused();
}

void TextFlow::load_groups(const std::string& user_id) {
    if (!groups_.load(user_id)) load_refused();
}

// A load whose thread never started leaves no flow waiting for it.
void TextFlow::load_refused() {
    if (std::holds_alternative<flow::WaitingForGroups>(state_))
        notice(false, std::string(kCouldntLoadGroups),
               std::string(engine_client::command_error_message(ipc_proto::ErrorCode::internal)));
}

void TextFlow::start_from_selection(desktop::SelectionTarget target, StartMode mode) {
    stage_.set_anchor(target.anchor);
    window_ = target.window;
    if (layers_.probe == nullptr) return;
    auto text = target.text
                    ? Result<SecureString, desktop::SelectionReadFailure>(std::move(*target.text))
                    : layers_.probe->read_selection(target.element, kReadCharacters);
    if (!text) {
        if (text.error() == desktop::SelectionReadFailure::NothingSelected)
            notice(false, std::string(kNothingSelected), std::string(kSelectFirst));
        else
            notice(false, "Couldn't read the selection",
                   "Something went wrong inside Velmir. Try again; if it keeps happening, "
                   "restart the computer.");
        return;
    }
    start(std::move(*text), target.window, std::move(target.element), mode);
}

void TextFlow::start_from_shortcut(StartMode mode) {
    if (!deps_.prefs->prefs().enabled) return;
    if (kind() != FlowKind::Idle && kind() != FlowKind::ShowingCard) return;
    if (!groups_.refresh_user()) {
        stage_.set_anchor(front_.mouse_rect());
        stage_.set_dragged(false);
        notice(false, std::string(kSignIn), std::string(kSignInMessage));
        return;
    }
    std::optional<desktop::SelectionTarget> probed;
    if (layers_.probe != nullptr)
        probed = layers_.probe->probe_and_read_focused_selection(deps_.prefs->prefs().blocked_apps,
                                                                 kReadCharacters);
    if (probed) {
        if (!stage_.shield_at(probed->anchor)) stage_.set_dragged(false);
        start_from_selection(std::move(*probed), mode);
        return;
    }
    const desktop::WindowId front = front_.front_window();
    if (front_.is_own(front) || front_.is_blocked(front, deps_.prefs->prefs().blocked_apps)) return;
    copy_and_start(front, mode);
}

// A program that does not share its text still gives its selection through the clipboard.
void TextFlow::copy_and_start(desktop::WindowId front, StartMode mode) {
    stage_.set_anchor(front_.mouse_rect());
    stage_.set_dragged(false);
    window_ = front;
    if (!deps_.prefs->prefs().copy_fallback) {
        notice(false, "This app doesn't share its text",
               "Turn on \"Copy fallback\" in Velmir Settings to use the shortcuts here.");
        return;
    }
    if (layers_.clipboard == nullptr || layers_.keys == nullptr) {
        notice(false, std::string(kNothingSelected), std::string(kSelectFirstShortcut));
        return;
    }
    auto copied =
        desktop::copy_selection_via_clipboard(*layers_.clipboard, *layers_.keys, layers_.probe);
    if (!copied && copied.error() == desktop::CopyFailure::PasswordField) {
        notice(false, std::string(kPasswordField), std::string(kPasswordFieldMessage));
        return;
    }
    if (!copied && copied.error() == desktop::CopyFailure::SecrecyUnanswered) {
        notice(false, std::string(kFieldUnanswered), std::string(kFieldUnansweredMessage));
        return;
    }
    if (!copied || only_white_space(text_of(*copied))) {
        notice(false, std::string(kNothingSelected), std::string(kSelectFirstShortcut));
        return;
    }
    start(std::move(*copied), front, desktop::TextElement{}, mode);
}

void TextFlow::start(SecureString text, desktop::WindowId window, desktop::TextElement element,
                     StartMode mode) {
    const BlankMargins margins = split_blank_margins(text_of(text));
    if (margins.core.empty()) {
        notice(false, std::string(kNothingSelected), std::string(kSelectFirst));
        return;
    }
    if (margins.core.size() > kMaxCoreBytes) {
        notice(false, std::string(kCouldntEncrypt),
               std::string(engine_client::command_error_message(ipc_proto::ErrorCode::too_large)));
        return;
    }
    std::optional<SecureString> token = token_of(margins.core);
    const bool decrypt = mode == StartMode::Decrypt || (mode == StartMode::Automatic && token);
    if (decrypt) {
        if (!token) {
            notice(false, std::string(kCouldntDecrypt),
                   "That isn't a Velmir token. Select the whole text that starts with VEL:.");
            return;
        }
        start_decryption(std::move(*token), window);
        return;
    }
    const std::optional<std::string> user = groups_.refresh_user();
    if (!user) {
        notice(false, std::string(kSignIn), std::string(kSignInMessage));
        return;
    }
    begin(window);
    offer_groups(FlowText{std::move(text), window, std::move(element)}, *user);
}

// A new flow: whatever the last one still waits for is stale, and the view stays until replaced.
void TextFlow::begin(desktop::WindowId window) {
    ++generation_;
    window_ = window;
    stage_.keep_shown();
}

void TextFlow::start_decryption(SecureString token, desktop::WindowId window) {
    begin(window);
    state_ = flow::Decrypting{};
    stage_.show(view::Busy{kDecryptingLabel, true}, false);
    (void)jobs_.start(job::Decrypt{std::move(token), generation_});
    load_groups_if_stale();
}

// The picker at once when the account's groups are held, loaded again when they are old;
// otherwise the wait for them.
void TextFlow::offer_groups(FlowText from, const std::string& user_id) {
    if (const LoadedGroups* held = groups_.usable_for(user_id); held != nullptr) {
        state_ = flow::Picking{std::move(from)};
        stage_.show(view::Picker{held->projects, groups_.last_group()}, true);
        if (deps_.now() - held->loaded_at > kPickerRefresh && !groups_.load_in_flight())
            load_groups(user_id);
        return;
    }
    state_ = flow::WaitingForGroups{std::move(from)};
    stage_.show(view::Busy{kLoadingGroupsLabel, true}, true);
    if (!groups_.load_in_flight()) load_groups(user_id);
}

void TextFlow::pick(std::string group_id) {
    // Only the picker on screen starts an encryption. A second click on a group, or a click that
    // comes after the picker went, leaves the flow that runs now as it is: ending it would drop
    // the token or the decrypted text when it comes.
    auto* picking = std::get_if<flow::Picking>(&state_);
    if (picking == nullptr) return;
    encrypt(std::move(picking->from), std::move(group_id));
}

void TextFlow::encrypt(FlowText from, std::string group_id) {
    groups_.set_last_group(group_id);
    const BlankMargins margins = split_blank_margins(text_of(from.text));
    SecureString core(margins.core);
    const desktop::WindowId window = from.window;
    state_ = flow::Encrypting{std::move(from)};
    // The job first: its result is taken only once this returns, and the engine need not wait
    // for the popup's window to be resized and shown.
    (void)jobs_.start(job::Encrypt{std::move(core), std::move(group_id), generation_});
    // The busy view takes no keys: the text's window is asked back to the front while the engine
    // works, and only a check is left for when the token comes. Only from the popup, as it was
    // before the picker's window went: a user who went to another program meanwhile stays there.
    const bool from_popup = front_.is_own(front_.front_window());
    stage_.show(view::Busy{kEncryptingLabel, true}, false);
    if (from_popup) (void)front_.ask_front(window);
}

void TextFlow::copy_card() {
    AssistView shown = stage_.board().read();
    auto* card = std::get_if<view::Card>(&shown);
    if (card == nullptr || layers_.clipboard == nullptr) return;
    const auto written =
        layers_.clipboard->set_text(std::string_view(card->text.data(), card->text.size()));
    card->copied = written == desktop::ClipboardWrite::Done;
    stage_.board().publish(std::move(shown));
}

void TextFlow::take(AssistJobResult outcome) {
    if (auto* groups = std::get_if<result::Groups>(&outcome); groups != nullptr)
        return take_groups(std::move(*groups));
    if (auto* encrypted = std::get_if<result::Encrypted>(&outcome); encrypted != nullptr)
        return take_token(std::move(*encrypted));
    take_text(std::move(std::get<result::Decrypted>(outcome)));
}

// A flow waits for the current account's groups: another account's ask for them again.
void TextFlow::take_groups(result::Groups groups) {
    GroupsArrival arrival = groups_.take(std::move(groups));
    const bool waiting = std::holds_alternative<flow::WaitingForGroups>(state_);
    if (const auto* other = std::get_if<arrival::OtherAccount>(&arrival); other != nullptr) {
        if (waiting) load_groups(other->user_id);
        return;
    }
    if (const auto* failed = std::get_if<arrival::Failed>(&arrival); failed != nullptr) {
        if (waiting)
            notice(false, std::string(kCouldntLoadGroups), std::string(failed->error.message()));
        return;
    }
    auto* loaded = std::get_if<arrival::Loaded>(&arrival);
    if (loaded == nullptr) return;
    if (auto* wait = std::get_if<flow::WaitingForGroups>(&state_); wait != nullptr) {
        if (any_usable(loaded->projects)) {
            FlowText from = std::move(wait->from);
            state_ = flow::Picking{std::move(from)};
            stage_.show(view::Picker{std::move(loaded->projects), groups_.last_group()}, true);
        } else {
            notice(false, std::string(kCouldntEncrypt), std::string(kNoApprovedGroup));
        }
    } else if (std::holds_alternative<flow::Picking>(state_) && loaded->changed) {
        stage_.board().publish(view::Picker{std::move(loaded->projects), groups_.last_group()});
    }
}

void TextFlow::take_token(result::Encrypted encrypted) {
    if (encrypted.generation != generation_) return;
    FlowState taken = std::exchange(state_, flow::Idle{});
    auto* encrypting = std::get_if<flow::Encrypting>(&taken);
    if (encrypting == nullptr) return;
    if (!encrypted.outcome) {
        notice(false, std::string(kCouldntEncrypt),
               std::string(encrypted.outcome.error().message()));
        return;
    }
    paste_token(std::move(encrypting->from), *encrypted.outcome);
}

void TextFlow::take_text(result::Decrypted decrypted) {
    if (decrypted.generation != generation_ || !std::holds_alternative<flow::Decrypting>(state_))
        return;
    if (!decrypted.outcome) {
        notice(false, std::string(kCouldntDecrypt),
               std::string(decrypted.outcome.error().message()));
        return;
    }
    show_card(std::move(*decrypted.outcome));
}

void TextFlow::show_card(DecryptedText decrypted) {
    std::optional<std::string> group = groups_.name_of(decrypted.group_id);
    state_ = flow::ShowingCard{};
    const BlankMargins margins = split_blank_margins(text_of(decrypted.text));
    stage_.show_for(view::Card{SecureString(margins.core), std::move(group), false}, kCard);
}

void TextFlow::paste_token(FlowText from, const SecureString& token) {
    const BlankMargins margins = split_blank_margins(text_of(from.text));
    SecureString replacement(margins.lead);
    replacement.append(text_of(token));
    replacement.append(margins.trail);
    stage_.hide();

    desktop::ClipboardOwner* clipboard = layers_.clipboard;
    auto copy_only = [&](std::string_view reason) {
        if (clipboard != nullptr) (void)clipboard->set_text(text_of(replacement));
        notice(false, std::string(kNotPasted), std::string(reason));
    };
    if (!front_.await_text_window(from.window)) return copy_only(kLeftApp);
    if (from.element && !selection_kept(from)) return copy_only(kSelectionChanged);
    if (clipboard == nullptr) return copy_only(kClipboardHeld);
    std::optional<desktop::ClipboardSnapshot> saved = clipboard->save();
    if (clipboard->set_text(text_of(replacement)) != desktop::ClipboardWrite::Done)
        return notice(false, std::string(kNotPasted), std::string(kClipboardHeld));
    int sent = 0;
    if (layers_.keys != nullptr) {
        layers_.keys->release_modifier_keys();
        sent = layers_.keys->send_paste_keystroke();
    }
    if (sent < 4) return notice(false, std::string(kNotPasted), std::string(kPasteRefused));
    deps_.sleep(kPastePause);
    if (saved) clipboard->restore(std::move(*saved));
    notice(true, "Encrypted", "Only your group can read it.");
}

// The window having the focus back does not mean its toolkit is done taking it: the element may
// answer with no selection, or not at all, for a moment after. Only a selection read in full
// that holds other text shows the user changed it; anything else is read again, and only a
// selection never read back within the wait counts as gone.
bool TextFlow::selection_kept(const FlowText& from) {
    if (layers_.probe == nullptr) return true;
    const Clock::time_point deadline = deps_.now() + kSelectionWait;
    for (int read = 1;; ++read) {
        auto again = layers_.probe->read_selection(from.element, kReadCharacters);
        if (again && !again->empty()) return text_of(*again) == text_of(from.text);
        if (read >= kSelectionReads || deps_.now() >= deadline) return false;
        deps_.sleep(kSelectionReread);
    }
}

}  // namespace velmir::agent::assist
