#pragma once
// The checks the pipe protocol's fuzz targets make of what a reader hands back: a failed one ends
// the run as a crash.

#include <cstdlib>
#include <optional>
#include <string_view>

namespace velmir::ipc_proto::fuzz {

inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A view handed back lies inside the text it was read from.
inline void require_inside(std::string_view view, std::string_view text) {
    require(view.empty() ||
            (view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size()));
}

inline void require_inside(const std::optional<std::string_view>& view, std::string_view text) {
    if (view) {
        require_inside(*view, text);
    }
}

}  // namespace velmir::ipc_proto::fuzz
