#include "desktop/copy_fallback.hpp"

#include <chrono>
#include <thread>

namespace velmir::desktop {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCopyWait{800};
constexpr milliseconds kCopyPoll{20};

}  // namespace

Result<SecureString, CopyFailure> copy_selection_via_clipboard(ClipboardOwner& clipboard,
                                                               KeyInput& keys,
                                                               SelectionProbe* probe) {
    // A Ctrl+C that reaches a password field, or a field whose container holds a password's
    // text, would put the password on the clipboard and offer it for encryption. A field that
    // did not say what it is may be one.
    if (probe != nullptr) {
        switch (probe->focus_secrecy()) {
            case FocusSecrecy::Password:
                return CopyFailure::PasswordField;
            case FocusSecrecy::Unanswered:
                return CopyFailure::SecrecyUnanswered;
            case FocusSecrecy::Unknown:
            case FocusSecrecy::Ordinary:
                break;
        }
    }
    auto saved = clipboard.save();
    const std::uint64_t before = clipboard.change_count();
    keys.release_modifier_keys();
    (void)keys.send_copy_keystroke();
    const auto deadline = std::chrono::steady_clock::now() + kCopyWait;
    while (clipboard.change_count() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kCopyPoll);
    }
    // Untouched, the clipboard still holds the user's content with its own owner: putting the
    // snapshot back would only take it over.
    if (clipboard.change_count() == before) return CopyFailure::NotCopied;
    auto text = clipboard.read_text();
    if (saved) clipboard.restore(std::move(*saved));
    if (!text) return CopyFailure::NotCopied;
    return std::move(*text);
}

}  // namespace velmir::desktop
