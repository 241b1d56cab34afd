#pragma once
// What the clipboard's owner, its serving and its reading of other owners share: the atoms named
// once per connection, the formats served, and the wait for one answer.

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/secure_bytes.hpp"

namespace velmir::desktop {

using ClipboardClock = std::chrono::steady_clock;

// How long an owner has to answer one conversion, or one step of an incremental transfer: 25
// attempts 20 ms apart on another platform, one bounded wait here.
constexpr std::chrono::milliseconds kAnswerWait{25 * 20};

struct ClipboardAtoms {
    explicit ClipboardAtoms(Display* x);

    Atom clipboard = None;
    Atom targets = None;
    Atom timestamp = None;
    Atom incr = None;
    Atom utf8_string = None;
    Atom text_plain = None;
    Atom transfer_property = None;
    Atom time_property = None;
    Atom hint = None;
    std::vector<Atom> markers;
    // Formats never saved: the clipboard protocol's own requests (some with side effects), the
    // markers written afresh with every write, and data that names a resource of the owner's
    // connection, which ends with it.
    std::vector<Atom> never_saved;
    std::vector<Atom> resource_types;
};

using Served = std::shared_ptr<const SecureBytes>;

struct ServedFormat {
    Atom target;
    Atom type;
    int format;
    Served bytes;
};

// An input-only window off screen that hears its own property changes.
Window make_property_window(Display* x);

// Waits for the first event that `wanted` accepts until `deadline`, serving every other event
// meanwhile: the owner's thread is the only reader of its connection.
using ClipboardEventWait = std::function<std::optional<XEvent>(
    const std::function<bool(const XEvent&)>& wanted, ClipboardClock::time_point deadline)>;

}  // namespace velmir::desktop
