#include "assist/assist_command.hpp"

#include <array>
#include <utility>

namespace velmir::agent::assist {

std::optional<AssistCommandKind> popup_action(std::string_view action) noexcept {
    static constexpr std::array<std::pair<std::string_view, AssistCommandKind>, 12> kActions{{
        {"open", AssistCommandKind::Open},
        {"pick", AssistCommandKind::Pick},
        {"copy", AssistCommandKind::Copy},
        {"close", AssistCommandKind::Close},
        {"menu", AssistCommandKind::Menu},
        {"menu_back", AssistCommandKind::MenuBack},
        {"dismiss", AssistCommandKind::Dismiss},
        {"block_app", AssistCommandKind::BlockApp},
        {"disable", AssistCommandKind::Disable},
        {"settings", AssistCommandKind::Settings},
        {"drag", AssistCommandKind::Drag},
        {"fit", AssistCommandKind::Fit},
    }};
    for (const auto& [name, kind] : kActions) {
        if (name == action) return kind;
    }
    return std::nullopt;
}

}  // namespace velmir::agent::assist
