#pragma once
// Where the agent keeps what it needs on disk while it runs (the tray's picture, the browser
// sign-in's page, the single-instance lock and socket): one folder of the agent's own, private to
// the user (mode 0700),
//   $XDG_RUNTIME_DIR/velmir-agent           when the runtime folder is one of this user that no
//                                           one else may enter;
//   <temporary folder>/velmir-agent-<uid>   otherwise ($TMPDIR, else /tmp), as the desktop's own
//                                           libraries fall back when a session has no runtime
//                                           folder.
// A name there that is not a real folder of this user (a link, another account's folder) is
// never used, nor anything done to it; neither is a temporary folder in which, or on the way to
// which, another account may rename what a folder holds (one of another account, one others may
// write without the sticky bit). The agent then runs without the folder (its tray shows no
// picture and the browser sign-in cannot open its page, whose link can still be copied).
//
// Each run works in a folder of its own inside it, "run-XXXXXX", and holds a lock on that folder
// for as long as the process lives; the kernel lets the lock go however the process ends, a kill
// included. The run removes its folder as it ends; a later start removes every run folder whose
// lock it can take, that is those left by runs that were killed, never the folder of an agent
// that still runs, and never an entry that is not a folder of this user.

#include <filesystem>
#include <optional>
#include <utility>

#include "base/unique_fd.hpp"

namespace velmir::agent {

// The agent's folder, made when missing: in `runtime` (the user's runtime folder) when given,
// else in the temporary folder. None when it cannot be made or is not safe to use.
std::optional<std::filesystem::path> agent_folder(
    const std::optional<std::filesystem::path>& runtime);

// Removes the run folders inside `folder` that no running agent holds.
void remove_ended_runs(const std::filesystem::path& folder);

// This run's folder: made (after the ended runs' folders have gone) and locked at once, removed
// with everything in it when its owner goes or remove() is called.
class RunFolder {
  public:
    static std::optional<RunFolder> make(const std::filesystem::path& agent_folder);

    RunFolder(RunFolder&& other) noexcept;
    RunFolder& operator=(RunFolder&& other) noexcept;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    ~RunFolder() { remove(); }

    const std::filesystem::path& path() const noexcept { return path_; }
    // Removes the folder and its content now; later calls do nothing.
    void remove() noexcept;

  private:
    RunFolder(std::filesystem::path path, UniqueFd folder)
        : path_(std::move(path)), folder_(std::move(folder)) {}

    std::filesystem::path path_;
    UniqueFd folder_;  // open, and locked, for as long as the run lives
};

}  // namespace velmir::agent
