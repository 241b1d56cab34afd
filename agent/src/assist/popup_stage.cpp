/*
 * Drives the popup in two steps: show publishes a view and leaves it waiting, then fit, or
 * show_overdue when no size came in time, calls place, which presents the window. Callers have to
 * keep calling show_overdue and notice_due, as no timer runs here. Without a popup window the same
 * state is still kept.
 */
#include "assist/popup_stage.hpp"

#include <utility>
#include <variant>

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

constexpr auto kOkToast = 3500ms;
constexpr auto kErrorToast = 8s;

}  // namespace

PopupStage::PopupStage(PopupWindow* popup, ViewBoard& board, FrontWindows& front,
                       std::function<Clock::time_point()> now)
    : popup_(popup), board_(board), front_(front), now_(std::move(now)) {}

void PopupStage::show(AssistView view, bool activate) {
    const ViewKind kind = kind_of(view);
    // A menu keeps the shield's record, so that going back finds the same window to stand above;
    // other views drop it.
    if (kind != ViewKind::Shield && kind != ViewKind::Menu) shield_.reset();
    if (kind == ViewKind::Hidden) {
        take_down();
        board_.publish(std::move(view));
        return;
    }
    if (on_screen_ && (on_screen_->kind != kind || on_screen_->above != above_for(kind)))
        take_down();
    if (popup_ != nullptr) popup_->prepare();
    board_.publish(std::move(view));
    waiting_ = Waiting{activate, now_()};
    if (activate) had_front_ = false;
}

void PopupStage::show_for(AssistView view, Clock::duration lasts) {
    show(std::move(view), false);
    // Counted from the publishing, not from when the window appears: a 3.5 s toast whose page
    // needs 1 s to give its size is seen for about 2.5 s.
    notice_deadline_ = now_() + lasts;
}

void PopupStage::notice(bool ok, std::string title, std::string message) {
    show_for(view::Toast{ok ? "ok" : "error", std::move(title), std::move(message)},
             ok ? std::chrono::milliseconds(kOkToast) : std::chrono::milliseconds(kErrorToast));
}

void PopupStage::hide() {
    shield_.reset();
    notice_deadline_.reset();
    take_down();
    board_.publish(view::Hidden{});
}

void PopupStage::take_down() {
    waiting_.reset();
    on_screen_.reset();
    if (popup_ != nullptr) popup_->hide();
}

bool PopupStage::notice_due() const {
    return notice_deadline_ && now_() >= *notice_deadline_;
}

bool PopupStage::show_shield(SelectionMode mode, desktop::ScreenRect anchor,
                             desktop::WindowId window) {
    // A new place or window forgets the drag; a mode change at the same place keeps it.
    if (!shield_at(anchor) || shield_->window != window)
        dragged_ = false;
    else if (mode == shield_->mode && shown() != ViewKind::Menu)
        return false;
    anchor_ = anchor;
    // Set before show, which reads the window from here through above_for.
    shield_ = Shield{anchor, mode, window};
    show(view::Shield{mode}, false);
    return true;
}

bool PopupStage::shield_at(desktop::ScreenRect anchor) const noexcept {
    return shield_ && shield_->anchor == anchor;
}

void PopupStage::hide_shield() {
    const ViewKind kind = shown();
    if (kind != ViewKind::Shield && kind != ViewKind::Menu) return;
    dragged_ = false;
    hide();
}

void PopupStage::open_menu(std::optional<std::string> app) {
    const AssistView on_screen = board_.read();
    const auto* shield = std::get_if<view::Shield>(&on_screen);
    if (shield == nullptr) return;
    show(view::Menu{shield->mode, std::move(app)}, true);
}

void PopupStage::back_to_shield() {
    const AssistView on_screen = board_.read();
    const auto* menu = std::get_if<view::Menu>(&on_screen);
    if (menu == nullptr) return;
    show(view::Shield{menu->mode}, false);
}

ViewSize PopupStage::size_for(ViewKind kind) const {
    return fitted_ && fitted_->kind == kind ? fitted_->size : view_size(kind);
}

desktop::WindowId PopupStage::above_for(ViewKind kind) const noexcept {
    return kind == ViewKind::Shield && shield_ ? shield_->window : desktop::kNoWindow;
}

// Anything but a size for the view on the board within the kind's own (a view that went
// meanwhile, a size beyond the kind's) changes nothing.
void PopupStage::fit(std::uint64_t version, ViewSize size) {
    // A late answer for an earlier view must not size the one that replaced it.
    if (version != board_.version()) return;
    const ViewKind kind = board_.kind();
    const ViewSize most = view_size(kind);
    if (kind == ViewKind::Hidden || size.width < 1 || size.height < 1 || size.width > most.width ||
        size.height > most.height)
        return;
    fitted_ = Fitted{kind, size};
    // The first size shows the window with the focus choice made in show; a later, different size
    // only resizes it, without asking for the focus again.
    if (waiting_) {
        place(size, waiting_->activate);
    } else if (on_screen_ &&
               (on_screen_->size.width != size.width || on_screen_->size.height != size.height)) {
        place(size, false);
    }
}

void PopupStage::show_overdue() {
    // At exactly 5 s the view shows. place clears the wait, so this happens once per show, and a
    // size that comes later still resizes the window.
    if (!waiting_ || now_() - waiting_->since < kPageWait) return;
    const ViewKind kind = board_.kind();
    place(size_for(kind), waiting_->activate);
}

void PopupStage::place(ViewSize size, bool activate) {
    const ViewKind kind = board_.kind();
    const desktop::WindowId above = above_for(kind);
    // Cleared before the window is presented; `activate` was passed by value, so it outlives the
    // wait.
    waiting_.reset();
    on_screen_ = OnScreen{kind, size, above};
    if (popup_ != nullptr)
        popup_->present(kind, PopupPlacement{anchor_, dragged_, activate, size, above});
    // Replaces what earlier ticks saw with the outcome of this request; saw_front can still turn
    // it true later.
    if (activate) had_front_ = front_.await_own_front();
}

}  // namespace velmir::agent::assist
