/*
 * Answers other programs' requests for the clipboard by writing into a property on the requestor's
 * window and then sending it a notification. Data of up to kPieceBytes is written whole at once;
 * for larger data only the size is announced, and an entry in transfers_ remembers how far it has
 * got. Each deletion of the property then has to reach next_piece, which writes the following
 * piece until an empty one ends the transfer. Replacing or clearing the served formats leaves the
 * entries in transfers_ in place.
 */
#include "x11_clipboard_transfer.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "x11_connection.hpp"

namespace velmir::desktop {

void ClipboardServing::serve_from(std::vector<ServedFormat> formats, Time since) {
    served_ = std::move(formats);
    owned_since_ = since;
}

void ClipboardServing::serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = x_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor it was refused. It stays for another selection, a request older
    // than the ownership or a target not served, so those get an answer too.
    reply.xselection.property = None;
    // Clients of the oldest convention name no property: the target then is the property.
    const Atom property = request.property != None ? request.property : request.target;
    // With owned_since_ at 5000, a request stamped 4999 is refused and one stamped 5000 is served;
    // CurrentTime carries no moment to compare, so it passes.
    const bool ours = request.selection == atoms_.clipboard && !served_.empty() &&
                      (request.time == CurrentTime || request.time >= owned_since_);
    XErrorTrap trap(x_);
    if (ours && request.target == atoms_.targets) {
        // Format 32 data must reach Xlib as an array of long, whatever the size of long. Three
        // served formats give a list of five atoms.
        std::vector<long> atoms = {static_cast<long>(atoms_.targets),
                                   static_cast<long>(atoms_.timestamp)};
        for (const ServedFormat& format : served_) {
            atoms.push_back(static_cast<long>(format.target));
        }
        XChangeProperty(x_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        reply.xselection.property = property;
    } else if (ours && request.target == atoms_.timestamp) {
        const long time = static_cast<long>(owned_since_);
        XChangeProperty(x_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.xselection.property = property;
    } else if (ours) {
        for (const ServedFormat& format : served_) {
            if (format.target != request.target) continue;
            // Exactly 262144 bytes still go whole; one byte more starts a transfer.
            if (format.bytes->size() > kPieceBytes) {
                start_transfer(request.requestor, property, format);
            } else {
                write_piece(request.requestor, property, format.type, format.format, *format.bytes,
                            0, format.bytes->size());
            }
            reply.xselection.property = property;
            break;
        }
    }
    // Sent only after the property is written, since the requestor reads it on receiving this
    // event.
    XSendEvent(x_, request.requestor, False, NoEventMask, &reply);
    // A requestor gone meanwhile is no matter.
    trap.sync();
}

// Offset and length count bytes, not items, and the caller keeps their sum within the data.
void ClipboardServing::write_piece(Window requestor, Atom property, Atom type, int format,
                                   const SecureBytes& bytes, std::size_t offset,
                                   std::size_t length) {
    if (format == 32) {
        // Xlib takes 32-bit items as longs.
        std::vector<long, WipingAllocator<long>> items(length / 4);
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::uint32_t item = 0;
            // Copied through a 4-byte integer because a long may be 8 bytes wide: 8 bytes of data
            // make two longs.
            std::memcpy(&item, bytes.data() + offset + i * 4, 4);
            items[i] = static_cast<long>(item);
        }
        XChangeProperty(x_, requestor, property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()),
                        static_cast<int>(items.size()));
        return;
    }
    // Xlib counts items: 10 bytes of format 16 are passed as 5.
    const std::size_t unit = format == 16 ? 2 : 1;
    XChangeProperty(x_, requestor, property, type, format, PropModeReplace, bytes.data() + offset,
                    static_cast<int>(length / unit));
}

void ClipboardServing::start_transfer(Window requestor, Atom property, const ServedFormat& format) {
    // The requestor deletes the property to ask for each next piece.
    XSelectInput(x_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(format.bytes->size());
    XChangeProperty(x_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    // The stall clock starts with the announcement, so a requestor that never deletes the property
    // is dropped too.
    transfers_.push_back(
        {requestor, property, format.type, format.format, format.bytes, 0, ClipboardClock::now()});
}

void ClipboardServing::next_piece(Window requestor, Atom property) {
    for (auto transfer = transfers_.begin(); transfer != transfers_.end(); ++transfer) {
        if (transfer->requestor != requestor || transfer->property != property) continue;
        const std::size_t left = transfer->bytes->size() - transfer->offset;
        // Pieces of 16 and 32-bit data end on an item.
        const std::size_t length = std::min(left, kPieceBytes);
        XErrorTrap trap(x_);
        write_piece(requestor, property, transfer->type, transfer->format, *transfer->bytes,
                    transfer->offset, length);
        transfer->offset += length;
        transfer->last_step = ClipboardClock::now();
        // The empty piece after the last one ends the transfer.
        const bool gone = trap.failed();
        // This erases the entry, so the iterator must not be used afterwards.
        if (length == 0 || gone) finish_transfer(transfer);
        return;
    }
}

void ClipboardServing::finish_transfer(std::list<Transfer>::iterator transfer) {
    // Copied first, as erasing invalidates the iterator.
    const Window requestor = transfer->requestor;
    transfers_.erase(transfer);
    for (const Transfer& other : transfers_) {
        // The event mask covers the whole window: clearing it now would leave the requestor's
        // other transfers without their deletion events.
        if (other.requestor == requestor) return;
    }
    XErrorTrap trap(x_);
    XSelectInput(x_, requestor, NoEventMask);
    trap.sync();
}

void ClipboardServing::drop_stalled_transfers() {
    const auto now = ClipboardClock::now();
    for (auto transfer = transfers_.begin(); transfer != transfers_.end();) {
        // Taken before the entry may be erased; erasing from a list leaves iterators to other
        // entries valid.
        const auto next = std::next(transfer);
        if (now - transfer->last_step >= kServeStepWait) finish_transfer(transfer);
        transfer = next;
    }
}

}  // namespace velmir::desktop
