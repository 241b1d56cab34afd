#pragma once
// Serving the formats this owner holds: whole in one property, or by incremental transfer in
// pieces the requestor asks for one by one.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <vector>

#include "x11_clipboard_atoms.hpp"

namespace velmir::desktop {

// A requestor that stops taking an incremental transfer for this long is dropped.
constexpr std::chrono::milliseconds kServeStepWait{5000};
// Data larger than this goes by incremental transfer, in pieces of this size.
constexpr std::size_t kPieceBytes = 256U * 1024U;

class ClipboardServing {
  public:
    ClipboardServing(Display* x, const ClipboardAtoms& atoms) : x_(x), atoms_(atoms) {}

    const std::vector<ServedFormat>& served() const { return served_; }
    bool serving() const { return !served_.empty(); }
    bool transferring() const { return !transfers_.empty(); }

    // Serves these formats to requests of `since` or later.
    void serve_from(std::vector<ServedFormat> formats, Time since);
    void stop_serving() { served_.clear(); }

    void serve(const XSelectionRequestEvent& request);
    // The requestor deleted `property`: the next piece of its transfer.
    void next_piece(Window requestor, Atom property);
    void drop_stalled_transfers();

  private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        int format;
        Served bytes;
        std::size_t offset = 0;
        ClipboardClock::time_point last_step;
    };

    void write_piece(Window requestor, Atom property, Atom type, int format,
                     const SecureBytes& bytes, std::size_t offset, std::size_t length);
    void start_transfer(Window requestor, Atom property, const ServedFormat& format);
    void finish_transfer(std::list<Transfer>::iterator transfer);

    Display* x_;
    const ClipboardAtoms& atoms_;
    std::vector<ServedFormat> served_;
    Time owned_since_ = CurrentTime;
    std::list<Transfer> transfers_;
};

}  // namespace velmir::desktop
