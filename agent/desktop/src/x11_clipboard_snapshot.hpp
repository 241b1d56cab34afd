#pragma once
// Reading what another owner holds on the clipboard: every format it lists, or its text.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/secure_bytes.hpp"
#include "desktop/clipboard_owner.hpp"
#include "x11_clipboard_atoms.hpp"
#include "x11_connection.hpp"

namespace velmir::desktop {

// Largest format read, and largest snapshot in all.
constexpr std::size_t kLargestClipboard = 64U * 1024U * 1024U;
// A whole snapshot, however many formats the owner lists: what is not read by then is left out.
constexpr std::chrono::milliseconds kSnapshotBudget{3000};

class ClipboardReading {
  public:
    // `own` is the window this process owns the clipboard with; what it serves is read from
    // `served` rather than asked of the server.
    ClipboardReading(Display* x, const ClipboardAtoms& atoms, Window own, ClipboardEventWait wait)
        : x_(x),
          atoms_(atoms),
          own_(own),
          wait_(std::move(wait)),
          window_(make_property_window(x)) {}

    // The window the owner's answers arrive at; its holder destroys it.
    Window window() const { return window_; }

    std::optional<ClipboardSnapshot> snapshot(const std::vector<ServedFormat>& served);
    std::optional<SecureString> current_text(const std::vector<ServedFormat>& served);

  private:
    bool never_saved(Atom target) const;
    std::string name_of(Atom atom);
    std::optional<PropertyValue> convert(Atom target, ClipboardClock::time_point deadline,
                                         std::size_t budget);
    std::nullopt_t abandon();

    Display* x_;
    const ClipboardAtoms& atoms_;
    Window own_;
    ClipboardEventWait wait_;
    Window window_;
};

}  // namespace velmir::desktop
