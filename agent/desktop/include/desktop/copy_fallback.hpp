#pragma once
// For programs that share no text with the accessibility bus: copy their selection with Ctrl+C
// and read it from the clipboard, then put the user's clipboard back.

#include <optional>

#include "base/secure_bytes.hpp"
#include "desktop/clipboard_owner.hpp"
#include "desktop/key_input.hpp"

namespace velmir::desktop {

// Saves the clipboard, releases held modifiers, sends Ctrl+C and waits up to 800 ms (checking
// every 20 ms) for the clipboard to change hands. None when it did not (the program ignored the
// copy: the user's clipboard was never touched) or its text cannot be read; otherwise the text,
// possibly empty. A changed clipboard gets the saved content back (when it could not be saved,
// what was copied stays).
std::optional<SecureString> copy_selection_via_clipboard(ClipboardOwner& clipboard, KeyInput& keys);

}  // namespace velmir::desktop
