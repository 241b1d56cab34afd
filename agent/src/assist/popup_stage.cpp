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
    if (kind != ViewKind::Shield && kind != ViewKind::Menu) shield_.reset();
    if (popup_ != nullptr) {
        if (kind == ViewKind::Hidden)
            popup_->hide();
        else
            popup_->present(kind, PopupPlacement{anchor_, dragged_, activate, size_for(kind)});
    }
    board_.publish(std::move(view));
    if (activate) had_front_ = front_.await_own_front();
}

void PopupStage::show_for(AssistView view, Clock::duration lasts) {
    show(std::move(view), false);
    notice_deadline_ = now_() + lasts;
}

void PopupStage::notice(bool ok, std::string title, std::string message) {
    show_for(view::Toast{ok ? "ok" : "error", std::move(title), std::move(message)},
             ok ? std::chrono::milliseconds(kOkToast) : std::chrono::milliseconds(kErrorToast));
}

void PopupStage::hide() {
    shield_.reset();
    notice_deadline_.reset();
    if (popup_ != nullptr) popup_->hide();
    board_.publish(view::Hidden{});
}

bool PopupStage::notice_due() const {
    return notice_deadline_ && now_() >= *notice_deadline_;
}

bool PopupStage::show_shield(SelectionMode mode, desktop::ScreenRect anchor) {
    if (!shield_at(anchor))
        dragged_ = false;
    else if (mode == shield_->mode && shown() != ViewKind::Menu)
        return false;
    anchor_ = anchor;
    show(view::Shield{mode}, false);
    shield_ = Shield{anchor, mode};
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

// Anything but a size for the view on screen within the kind's own (a view that went meanwhile,
// a size beyond the kind's) leaves the window as it is.
void PopupStage::fit(std::uint64_t version, ViewSize size) {
    if (version != board_.version()) return;
    const ViewKind kind = board_.kind();
    const ViewSize most = view_size(kind);
    if (kind == ViewKind::Hidden || size.width < 1 || size.height < 1 || size.width > most.width ||
        size.height > most.height)
        return;
    const ViewSize was = size_for(kind);
    fitted_ = Fitted{kind, size};
    if (popup_ != nullptr && (was.width != size.width || was.height != size.height))
        popup_->present(kind, PopupPlacement{anchor_, dragged_, false, size});
}

}  // namespace velmir::agent::assist
