#pragma once
// For programs that share no text with the accessibility bus: copy their selection with Ctrl+C
// and read it from the clipboard, then put the user's clipboard back. Never from a password field
// where the bus can tell one.

#include <cstdint>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "desktop/clipboard_owner.hpp"
#include "desktop/key_input.hpp"
#include "desktop/selection_probe.hpp"

namespace velmir::desktop {

enum class CopyFailure : std::uint8_t {
    // The program ignored the copy (the user's clipboard was never touched) or the copied text
    // cannot be read.
    NotCopied,
    // The bus says the focused element, or a container around it, is a password field: no key
    // was sent and the clipboard was never touched.
    PasswordField,
    // The program is on the bus but did not say in time whether the focused element, or a
    // container around it, is a password field (a busy desktop): nothing was sent or touched,
    // as for a password field. A later try may be answered.
    SecrecyUnanswered,
};

// First asks `probe` (none: there is no accessibility bus) what the focused element of the
// program in front is; a password field, or a question the bus left unanswered, ends it there.
// A program that is not on the bus is copied from as before. Then saves the clipboard, releases
// held modifiers, sends Ctrl+C and waits up to 800 ms (checking every 20 ms) for the clipboard to
// change hands: NotCopied when it did not; otherwise the text, possibly empty. A changed clipboard
// gets the saved content back (when it could not be saved, what was copied stays).
Result<SecureString, CopyFailure> copy_selection_via_clipboard(ClipboardOwner& clipboard,
                                                               KeyInput& keys,
                                                               SelectionProbe* probe);

}  // namespace velmir::desktop
