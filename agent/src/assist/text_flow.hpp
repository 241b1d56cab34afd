#pragma once
// The text flow: a selection's text taken by a click on the shield or a shortcut, then either the
// picker, the encryption and the paste-back of its token, or the decryption and the card of its
// text, ending in a notice. One flow at a time; a new one makes the results of the last stale.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "assist/assist_jobs.hpp"
#include "assist/front_windows.hpp"
#include "assist/group_cache.hpp"
#include "assist/job_runner.hpp"
#include "assist/popup_stage.hpp"
#include "assist/worker_deps.hpp"

namespace velmir::agent::assist {

// Where a flow's text came from.
struct FlowText {
    SecureString text;  // the whole selection as read, blank margins included
    desktop::WindowId window = desktop::kNoWindow;
    desktop::TextElement element;  // none when the text came through the copy fallback
};

namespace flow {
struct Idle {};
struct WaitingForGroups {
    FlowText from;
};
struct Picking {
    FlowText from;
};
struct Encrypting {
    FlowText from;
};
struct Decrypting {};
struct ShowingCard {};
}  // namespace flow
using FlowState = std::variant<flow::Idle, flow::WaitingForGroups, flow::Picking, flow::Encrypting,
                               flow::Decrypting, flow::ShowingCard>;

enum class FlowKind : std::uint8_t {
    Idle,
    WaitingForGroups,
    Picking,
    Encrypting,
    Decrypting,
    ShowingCard
};

namespace flow {

// The place of `Flow` among FlowState's alternatives; no other type has one.
template <class Flow>
consteval std::size_t place_of() {
    constexpr std::size_t place = []<class... Flows>(std::variant<Flows...>*) {
        std::size_t at = 0;
        const bool found = ((std::is_same_v<Flow, Flows> || (++at, false)) || ...);
        return found ? at : sizeof...(Flows);
    }(static_cast<FlowState*>(nullptr));
    static_assert(place < std::variant_size_v<FlowState>, "a kind names a flow state");
    return place;
}

// The place of the alternative that each kind names, none for a value that is no kind. No
// default: a kind left out here is a compile error (-Wswitch under -Werror).
constexpr std::size_t place_of(FlowKind kind) noexcept {
    switch (kind) {
        case FlowKind::Idle:
            return place_of<Idle>();
        case FlowKind::WaitingForGroups:
            return place_of<WaitingForGroups>();
        case FlowKind::Picking:
            return place_of<Picking>();
        case FlowKind::Encrypting:
            return place_of<Encrypting>();
        case FlowKind::Decrypting:
            return place_of<Decrypting>();
        case FlowKind::ShowingCard:
            return place_of<ShowingCard>();
    }
    return std::variant_size_v<FlowState>;
}

}  // namespace flow

// kind() reads the state's index as its kind: every kind stands at the place of the alternative it
// names, and every alternative has its kind.
static_assert([] {
    std::size_t kinds = 0;
    for (unsigned value = 0; value <= UINT8_MAX; ++value) {
        const std::size_t place = flow::place_of(static_cast<FlowKind>(value));
        if (place == std::variant_size_v<FlowState>) continue;
        if (place != value) return false;
        ++kinds;
    }
    return kinds == std::variant_size_v<FlowState>;
}());

// How a flow was asked for: the shield click decides by the token test.
enum class StartMode : std::uint8_t { Encrypt, Decrypt, Automatic };

class TextFlow {
  public:
    static constexpr std::size_t kMaxCoreBytes = 1'048'576;
    static constexpr std::size_t kReadCharacters = 1'048'577;

    TextFlow(const WorkerLayers& layers, const WorkerDeps& deps, FrontWindows& front,
             PopupStage& stage, GroupCache& groups, JobRunner& jobs);

    FlowKind kind() const noexcept { return static_cast<FlowKind>(state_.index()); }
    std::uint64_t generation() const noexcept { return generation_; }
    // The window of the text the flow runs for.
    desktop::WindowId window() const noexcept { return window_; }

    // The shield was clicked by the selection `target`.
    void start_from_selection(desktop::SelectionTarget target, StartMode mode);
    // A shortcut was pressed: the focused element's selection, or the copy fallback's.
    void start_from_shortcut(StartMode mode);
    // A group was clicked in the picker.
    void pick(std::string group_id);
    // The card's text to the clipboard.
    void copy_card();
    void take(AssistJobResult outcome);

    // A tick with the front window: whether the shield may follow the selection now. A flow the
    // user left ends; a flow at work runs on.
    bool lets_shield_follow(desktop::WindowId front, bool own);
    // The notice or card has been shown for long enough.
    void notice_ended();
    // Loads the groups when they are due, ending a flow that waits for them when the load cannot
    // start.
    void load_groups_if_stale();

    void notice(bool ok, std::string title, std::string message);
    // The flow ends, its results to come are stale, the popup goes.
    void cancel();
    // The flow is let go without a word: the worker is ending.
    void drop() noexcept { state_ = flow::Idle{}; }

  private:
    void start(SecureString text, desktop::WindowId window, desktop::TextElement element,
               StartMode mode);
    void start_decryption(SecureString token, desktop::WindowId window);
    void offer_groups(FlowText from, const std::string& user_id);
    void copy_and_start(desktop::WindowId front, StartMode mode);
    void begin(desktop::WindowId window);
    void load_groups(const std::string& user_id);
    void load_refused();
    void encrypt(FlowText from, std::string group_id);

    void take_groups(result::Groups groups);
    void take_token(result::Encrypted encrypted);
    void take_text(result::Decrypted decrypted);
    void show_card(DecryptedText decrypted);
    void paste_token(FlowText from, const SecureString& token);
    // Whether the text's element still has the very text selected that was encrypted.
    bool selection_kept(const FlowText& from);

    WorkerLayers layers_;
    const WorkerDeps& deps_;
    FrontWindows& front_;
    PopupStage& stage_;
    GroupCache& groups_;
    JobRunner& jobs_;
    FlowState state_ = flow::Idle{};
    std::uint64_t generation_ = 0;
    desktop::WindowId window_ = desktop::kNoWindow;
};

}  // namespace velmir::agent::assist
