#pragma once
// The popup as the worker shows it: the view on the board and the window beside the selection,
// where it stands and its size, the shield's place, and how long a notice or a card stays.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "assist/assist_ports.hpp"
#include "assist/assist_view.hpp"
#include "assist/front_windows.hpp"
#include "assist/view_board.hpp"
#include "assist/worker_deps.hpp"

namespace velmir::agent::assist {

class PopupStage {
  public:
    PopupStage(PopupWindow* popup, ViewBoard& board, FrontWindows& front,
               std::function<Clock::time_point()> now);

    ViewBoard& board() noexcept { return board_; }
    ViewKind shown() const { return board_.kind(); }

    // Publishes the view for the page to draw; the window shows it once the page gave its size
    // (fit), at that size (hides it for none). A window that shows another kind of view, or
    // stands by another window, goes down first, so that it never shows the new view at the old
    // size. With `activate` the window asks for the focus when it shows, and waits until it has
    // it or the wait ends.
    void show(AssistView view, bool activate);
    // Shows the view until `lasts` has passed (see notice_due).
    void show_for(AssistView view, Clock::duration lasts);
    // A toast: shorter for good news than for a failure.
    void notice(bool ok, std::string title, std::string message);
    void hide();

    // Whether a notice or card has been shown for as long as it lasts.
    bool notice_due() const;
    // The view on screen stays until something else replaces it.
    void keep_shown() noexcept { notice_deadline_.reset(); }

    // The shield beside the selection at `anchor` in `window`, shown again only when it moved,
    // changed its mode or a menu stands in its place. True when shown.
    bool show_shield(SelectionMode mode, desktop::ScreenRect anchor, desktop::WindowId window);
    // Whether the shield on screen (or its menu) stands by the selection at `anchor`.
    bool shield_at(desktop::ScreenRect anchor) const noexcept;
    // The shield or its menu hidden, when one of them is on screen.
    void hide_shield();
    // The shield's menu in place of the shield; `app` names the program of the selection.
    void open_menu(std::optional<std::string> app);
    // The menu back to the shield it came from.
    void back_to_shield();

    // The page's size for the view of version `version`, at most the kind's own: the window shows
    // the view at that size, or takes it when it shows the view already.
    void fit(std::uint64_t version, ViewSize size);
    // A view whose page has not given its size within kPageWait shows at the size of its kind
    // (its page's web process ended and is not back yet).
    void show_overdue();
    // Whether a view that takes the focus waits for its page before it shows.
    bool awaits_focus() const noexcept { return waiting_ && waiting_->activate; }

    desktop::ScreenRect anchor() const noexcept { return anchor_; }
    void set_anchor(desktop::ScreenRect anchor) noexcept { anchor_ = anchor; }
    // Whether the user moved the window away from where it was placed.
    void set_dragged(bool dragged) noexcept { dragged_ = dragged; }

    // A tick saw the front: whether the popup has had it since it last asked for the focus.
    void saw_front(bool own) noexcept { had_front_ = had_front_ || own; }
    bool had_front() const noexcept { return had_front_; }

    static constexpr std::chrono::seconds kPageWait{5};

  private:
    // The window's size for a view of that kind: the page's last for the kind, or the kind's own.
    ViewSize size_for(ViewKind kind) const;
    // Sizes, places and shows the window for the view on the board.
    void place(ViewSize size, bool activate);
    void take_down();
    // The window the view stays just above: the shield's selection's; none for other views.
    desktop::WindowId above_for(ViewKind kind) const noexcept;

    PopupWindow* popup_;
    ViewBoard& board_;
    FrontWindows& front_;
    std::function<Clock::time_point()> now_;
    desktop::ScreenRect anchor_{};
    bool dragged_ = false;
    struct Shield {
        desktop::ScreenRect anchor;
        SelectionMode mode;
        desktop::WindowId window;
    };
    std::optional<Shield> shield_;
    // The view on the board waits for its page's size before the window shows it.
    struct Waiting {
        bool activate = false;
        Clock::time_point since;
    };
    std::optional<Waiting> waiting_;
    // The window as it was last shown; none while it is hidden.
    struct OnScreen {
        ViewKind kind = ViewKind::Hidden;
        ViewSize size{};
        desktop::WindowId above = desktop::kNoWindow;
    };
    std::optional<OnScreen> on_screen_;
    std::optional<Clock::time_point> notice_deadline_;
    // The size the page last gave a view of this kind, for a view whose page gives none in time.
    struct Fitted {
        ViewKind kind = ViewKind::Hidden;
        ViewSize size{};
    };
    std::optional<Fitted> fitted_;
    // Whether the popup has had the front since it was last shown with the focus asked for.
    bool had_front_ = false;
};

}  // namespace velmir::agent::assist
