#pragma once
// The clipboard as Desktop Assist uses it: save what the user had, put a text there, put the
// user's content back. What Velmir puts there is served by Velmir itself, with markers that keep
// it out of clipboard managers and histories; so is the user's content once put back.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure_bytes.hpp"

namespace velmir::desktop {

// What set_text achieved.
enum class ClipboardWrite : std::uint8_t {
    NotOpened = 0,   // the clipboard could not be taken: nothing changed
    Incomplete = 1,  // taken, but the text or a marker is missing
    Done = 2,        // the text and every marker are on the clipboard
};

// One format of the clipboard's content: its name, the type its owner gave the data, and the
// data in wire form (format 8, 16 or 32-bit items, the wider ones in this machine's order).
struct ClipboardEntry {
    std::string target;
    std::string type;
    int format = 8;
    SecureBytes bytes;
};

// The clipboard's content as saved, in the order its owner listed the formats. Every buffer is
// wiped when the snapshot is released.
struct ClipboardSnapshot {
    std::vector<ClipboardEntry> entries;
};

class ClipboardOwner {
  public:
    virtual ~ClipboardOwner() = default;

    // Saves every format the owner offers, except those that hold no data of their own or are
    // written afresh with every write (the markers), each and all together at most 64 MiB;
    // a format its owner does not deliver in time is left out. None when the clipboard could
    // not be read at all (its owner does not answer); an empty clipboard gives an empty snapshot.
    virtual std::optional<ClipboardSnapshot> save() = 0;

    // Puts a snapshot back, with the markers, and serves it from then on; an empty snapshot
    // empties the clipboard (no owner, no markers). The snapshot is wiped.
    virtual void restore(ClipboardSnapshot snapshot) = 0;

    // Puts a text (UTF-8) on the clipboard, with the markers.
    virtual ClipboardWrite set_text(std::string_view text) = 0;

    // Counts every change of the clipboard's owner, by anyone, since this object began.
    virtual std::uint64_t change_count() const = 0;

    // The clipboard's text as UTF-8 (invalid sequences replaced by U+FFFD), ending before any
    // NUL; none when there is no text or its owner does not deliver it in time.
    virtual std::optional<SecureString> read_text() = 0;
};

// Runs on a thread and a display connection of its own, so that it keeps serving the clipboard
// while its caller waits (a paste takes the text while the caller sleeps). Null without a
// display.
std::unique_ptr<ClipboardOwner> make_x11_clipboard_owner();

// Names of the markers that go with everything Velmir puts on the clipboard: three formats of
// four zero bytes each that ask clipboard monitors, histories and cloud clipboards to leave the
// content alone, and the hint clipboard managers read as "a password: keep it out of the
// history".
inline constexpr std::string_view kExclusionMarkers[] = {
    "ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory",
    "CanUploadToCloudClipboard"};
inline constexpr std::string_view kPasswordHint = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordHintValue = "secret";

}  // namespace velmir::desktop
