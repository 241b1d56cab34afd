#pragma once
// What the popup shows at any moment: one view, written as JSON for its page, with the size its
// window takes for it. The worker decides the view; the page only draws it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secure_bytes.hpp"
#include "desktop/selection_text.hpp"

namespace velmir::agent::assist {

using desktop::SelectionMode;

// A group as the picker offers it. `usable`: no status, or exactly "APPROVED".
struct AssistGroup {
    std::string id;
    std::string name;
    std::optional<std::string> status;
    bool usable = false;
    friend bool operator==(const AssistGroup&, const AssistGroup&) = default;
};

// A project with at least one group.
struct AssistProject {
    std::string name;
    std::vector<AssistGroup> groups;
    friend bool operator==(const AssistProject&, const AssistProject&) = default;
};

bool group_usable(const std::optional<std::string>& status) noexcept;
bool any_usable(const std::vector<AssistProject>& projects) noexcept;

namespace view {
struct Hidden {};
struct Shield {
    SelectionMode mode = SelectionMode::Encrypt;
};
struct Menu {
    SelectionMode mode = SelectionMode::Encrypt;
    std::optional<std::string> app;
};
struct Busy {
    std::string_view label;  // one of the fixed labels
    bool cancel = true;
};
struct Picker {
    std::vector<AssistProject> projects;
    std::optional<std::string> last;
};
struct Card {
    SecureString text;  // wiped, spare room included, when the view goes
    std::optional<std::string> group;
    bool copied = false;
};
struct Toast {
    std::string_view tone;  // "ok" or "error"
    std::string title;
    std::string message;
};
}  // namespace view

using AssistView = std::variant<view::Hidden, view::Shield, view::Menu, view::Busy, view::Picker,
                                view::Card, view::Toast>;

enum class ViewKind : std::uint8_t { Hidden, Shield, Menu, Busy, Picker, Card, Toast };
ViewKind kind_of(const AssistView& view) noexcept;
std::string_view kind_name(ViewKind kind) noexcept;

// The window's size for a kind, in logical pixels.
struct ViewSize {
    int width = 0;
    int height = 0;
};
ViewSize view_size(ViewKind kind) noexcept;

// One object, "kind" first, then the kind's fields in order; absent texts as null. A card's text
// is in it: the holder wipes it (json_read::wipe_texts) before it goes.
nlohmann::ordered_json view_document(const AssistView& view);
// The same as one compact text.
std::string view_json(const AssistView& view);

inline constexpr std::string_view kLoadingGroupsLabel = "Loading your groups\u2026";
inline constexpr std::string_view kEncryptingLabel = "Encrypting\u2026";
inline constexpr std::string_view kDecryptingLabel = "Decrypting\u2026";

}  // namespace velmir::agent::assist
