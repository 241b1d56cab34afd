#pragma once
// What the popup page and the Settings page ask of the assist worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assist/assist_view.hpp"

namespace velmir::agent::assist {

enum class AssistCommandKind : std::uint8_t {
    Open,
    Pick,
    Copy,
    Close,
    Menu,
    MenuBack,
    Dismiss,
    BlockApp,
    Disable,
    Settings,
    Drag,
    Fit,
    PrefsChanged,
};

struct AssistCommand {
    AssistCommandKind kind = AssistCommandKind::Open;
    std::string group_id;  // Pick only: a lowercase 36-character UUID, checked by the sender
    // Fit only: the size the view of that version takes on the page ("fit", value
    // "<seq>:<width>x<height>").
    std::uint64_t version = 0;
    ViewSize size{};
};

// The popup's action names (exact, case-sensitive); PrefsChanged never comes from a page.
std::optional<AssistCommandKind> popup_action(std::string_view action) noexcept;

}  // namespace velmir::agent::assist
