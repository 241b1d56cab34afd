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

bool is_group_id(std::string_view value) noexcept {
    if (value.size() != 36) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace velmir::agent::assist
