/*
 * Reads the clipboard, either whole as a snapshot or as text only. When this program is the owner,
 * the answer comes from the formats it serves, with no request to itself. From another owner, each
 * format is asked for through convert, under one deadline and a size limit for the whole read.
 * convert takes a value in one property or in pieces, and a transfer it gives up on costs the
 * window it was sent to. All waiting goes through wait_, which must run on the thread that reads
 * the connection's events.
 */
#include "x11_clipboard_snapshot.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/utf8.hpp"

namespace velmir::desktop {
namespace {

SecureString utf8_of_latin1(const SecureBytes& latin1) {
    SecureString out;
    // No byte becomes more than two, so the text does not have to move to a larger buffer while it
    // grows.
    out.reserve(latin1.size() * 2);
    for (const std::uint8_t byte : latin1) {
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else {
            // 0xE9 becomes 0xC3 0xA9: its top two bits go into the first byte, its low six into
            // the second.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

// Text ends before its first NUL, as a C string would.
SecureString text_before_nul(SecureString text) {
    const auto nul = text.find('\0');
    if (nul != SecureString::npos) {
        // Wiped before the resize, which only shortens the text and would leave the old characters
        // in the buffer.
        secure_wipe(text.data() + nul, text.size() - nul);
        text.resize(nul);
    }
    return text;
}

}  // namespace

bool ClipboardReading::never_saved(Atom target) const {
    return std::find(atoms_.never_saved.begin(), atoms_.never_saved.end(), target) !=
           atoms_.never_saved.end();
}

std::string ClipboardReading::name_of(Atom atom) {
    char* name = XGetAtomName(x_, atom);
    if (name == nullptr) return {};
    std::string text(name);
    XFree(name);
    return text;
}

std::optional<ClipboardSnapshot> ClipboardReading::snapshot(
    const std::vector<ServedFormat>& served) {
    const Window owner = XGetSelectionOwner(x_, atoms_.clipboard);
    ClipboardSnapshot saved;
    // No owner gives an empty snapshot, not none: the read succeeded, and restoring it empties the
    // clipboard again.
    if (owner == None) return saved;
    if (owner == own_) {
        for (const ServedFormat& format : served) {
            // The served list includes the markers and the hint, which are added anew when the
            // snapshot is put back.
            if (never_saved(format.target)) continue;
            saved.entries.push_back(
                {name_of(format.target), name_of(format.type), format.format, *format.bytes});
        }
        return saved;
    }
    const auto deadline = ClipboardClock::now() + kSnapshotBudget;
    const auto listed = convert(atoms_.targets, deadline, 64 * 1024);
    // The list is accepted under either type, ATOM or TARGETS. Without a usable list the result is
    // none, so that a failed read is not mistaken for an empty clipboard.
    if (!listed || (listed->type != XA_ATOM && listed->type != atoms_.targets) ||
        listed->format != 32) {
        return std::nullopt;
    }
    std::vector<Atom> targets;
    // Each atom takes four bytes here, and a shorter rest is ignored: 10 bytes give two atoms.
    for (std::size_t at = 0; at + 4 <= listed->bytes.size(); at += 4) {
        std::uint32_t atom = 0;
        std::memcpy(&atom, listed->bytes.data() + at, 4);
        if (atom != None && !never_saved(atom) &&
            std::find(targets.begin(), targets.end(), atom) == targets.end()) {
            targets.push_back(atom);
        }
    }
    std::size_t total = 0;
    for (const Atom target : targets) {
        // Running out of time or room ends the reading but keeps the formats saved so far.
        if (ClipboardClock::now() >= deadline || total >= kLargestClipboard) break;
        // The budget is what the earlier formats left over. One that is refused or too large is
        // skipped, and a smaller one after it can still fit.
        auto value = convert(target, deadline, kLargestClipboard - total);
        if (!value || value->bytes.empty() ||
            std::find(atoms_.resource_types.begin(), atoms_.resource_types.end(), value->type) !=
                atoms_.resource_types.end()) {
            continue;
        }
        total += value->bytes.size();
        saved.entries.push_back(
            {name_of(target), name_of(value->type), value->format, std::move(value->bytes)});
    }
    return saved;
}

std::optional<SecureString> ClipboardReading::current_text(
    const std::vector<ServedFormat>& served) {
    const Window owner = XGetSelectionOwner(x_, atoms_.clipboard);
    if (owner == None) return std::nullopt;
    if (owner == own_) {
        for (const ServedFormat& format : served) {
            if (format.target != atoms_.utf8_string) continue;
            const std::string_view bytes(reinterpret_cast<const char*>(format.bytes->data()),
                                         format.bytes->size());
            return text_before_nul(utf8_lossy<SecureString>(bytes));
        }
        // A restored clipboard may hold no UTF-8 text; other served formats are not converted.
        return std::nullopt;
    }
    const auto deadline = ClipboardClock::now() + kSnapshotBudget;
    if (auto utf8 = convert(atoms_.utf8_string, deadline, kLargestClipboard)) {
        const std::string_view bytes(reinterpret_cast<const char*>(utf8->bytes.data()),
                                     utf8->bytes.size());
        return text_before_nul(utf8_lossy<SecureString>(bytes));
    }
    // Tried only when the UTF-8 request gave nothing, since this type lacks most characters. It
    // has to make do with what is left of the same deadline.
    if (auto latin1 = convert(XA_STRING, deadline, kLargestClipboard)) {
        return text_before_nul(utf8_of_latin1(latin1->bytes));
    }
    return std::nullopt;
}

// Asks the owner for one format; none when it refuses, does not answer in time, or sends more
// than `budget` bytes.
std::optional<PropertyValue> ClipboardReading::convert(Atom target,
                                                       ClipboardClock::time_point deadline,
                                                       std::size_t budget) {
    const Window reader = window_;
    // Removes what an earlier transfer may have left, so that it cannot be read as this answer.
    XDeleteProperty(x_, reader, atoms_.transfer_property);
    XConvertSelection(x_, atoms_.clipboard, target, atoms_.transfer_property, reader, CurrentTime);
    XFlush(x_);
    const auto answered = wait_(
        [&](const XEvent& event) {
            return event.type == SelectionNotify && event.xselection.requestor == reader &&
                   event.xselection.selection == atoms_.clipboard &&
                   event.xselection.target == target;
        },
        std::min(deadline, ClipboardClock::now() + kAnswerWait));
    if (!answered) return abandon();
    // A refusal is a complete answer: nothing more will arrive, so the window can be kept.
    if (answered->xselection.property == None) return std::nullopt;
    auto value = read_property(x_, reader, atoms_.transfer_property, true, budget);
    if (!value) return abandon();
    if (value->type != atoms_.incr) return value;

    // Incremental: deleting the INCR property asked for the first piece; each piece read (and
    // so deleted) asks for the next; an empty piece ends it.
    std::uint32_t announced = 0;
    if (value->bytes.size() >= 4) std::memcpy(&announced, value->bytes.data(), 4);
    // The announced size lets an oversized transfer be refused before its first piece is read. The
    // pieces are still held to the budget, whatever was announced.
    if (announced > budget) return abandon();
    PropertyValue whole;
    for (;;) {
        const auto piece_ready = wait_(
            [&](const XEvent& event) {
                // Our own deletions raise the same event, so only a new value counts as a piece.
                return event.type == PropertyNotify && event.xproperty.window == reader &&
                       event.xproperty.atom == atoms_.transfer_property &&
                       event.xproperty.state == PropertyNewValue;
            },
            std::min(deadline, ClipboardClock::now() + kAnswerWait));
        if (!piece_ready) return abandon();
        // Each piece may use only what the earlier ones left: with a budget of 100 and 60 bytes
        // held, at most 40. The subtraction therefore cannot go below zero.
        auto piece =
            read_property(x_, reader, atoms_.transfer_property, true, budget - whole.bytes.size());
        if (!piece) return abandon();
        if (piece->bytes.empty()) return whole;
        // The first piece sets the type and the format; later ones must agree, as the bytes are
        // joined into one value.
        if (!whole.bytes.empty() && (piece->type != whole.type || piece->format != whole.format)) {
            return abandon();
        }
        whole.type = piece->type;
        whole.format = piece->format;
        whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
}

// A transfer given up on may still write to the window it was sent to: later ones use a new
// window.
std::nullopt_t ClipboardReading::abandon() {
    const Window old = window_;
    // Made before the old window is destroyed, so the two cannot share an id and late events for
    // the old one match no later request.
    window_ = make_property_window(x_);
    XDestroyWindow(x_, old);
    XSync(x_, False);
    return std::nullopt;
}

}  // namespace velmir::desktop
