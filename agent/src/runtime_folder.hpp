#pragma once
// The user's runtime folder, in a source of its own: what only needs the folder does not link the
// single-instance code, and through it the whole window toolkit, into a program that shows no
// window.

#include <filesystem>
#include <optional>

namespace velmir::agent {

// The user's runtime folder ($XDG_RUNTIME_DIR) when it is an absolute path to a folder that this
// user owns and no one else may enter; otherwise none.
std::optional<std::filesystem::path> user_runtime_folder();

}  // namespace velmir::agent
