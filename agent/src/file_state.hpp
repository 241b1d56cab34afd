#pragma once
// File protection's shared state: the file of the next run (or the refusal of the last drop or
// choice), the group a launch asked for, the last output, the running job's counters and the note
// of the last run for its window's page.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "engine_client/command_error.hpp"
#include "slot.hpp"

namespace velmir::agent {

// A folder as the file system tells it apart from every other one that exists.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

struct PendingFile {
    std::filesystem::path path;
    // The folder the file was found in: a run takes the file from that folder or from none, so
    // that a folder another account swaps in on the path meanwhile is never read or written.
    FolderIdentity folder;
    std::string name;  // the path's last component, as the pages show it
    std::uint64_t size = 0;
    bool decrypt = false;  // the file begins with the protected-file magic
};
using PendingFileSlot = std::variant<std::monostate, PendingFile, engine_client::CommandError>;

// The running job's progress and its cancel request: read and set without a lock. The request
// also sets an event that the run's socket waits poll beside the socket, so that a cancel ends a
// run whose engine has stopped answering at once, not when the wait times out.
struct FileJobState {
    FileJobState();

    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};

    // Sets the flag and the event; safe in a signal handler.
    void request_cancel() noexcept;
    // Clears both for a new run.
    void clear_cancel() noexcept;
    // Readable once a cancel was requested, until the next clear_cancel; none when the system
    // gave no event (the flag alone is looked at then).
    std::optional<int> cancel_event() const noexcept;

  private:
    UniqueFd cancel_event_;
};

// The last run as the page of the window that started it may have to learn it again: a page
// loaded anew after its web process ended never gets the answer its old page waited for, so it
// asks for the run still going, or how the run went, through the progress command.
struct FileRunNote {
    std::string window;  // the label of the window whose page started the run
    std::string name;
    std::uint64_t size = 0;
    bool decrypt = false;
    std::optional<std::string> group_id;
    // Once the run ended: {"ok":true,"value":...} or {"ok":false,"error":...}, as the run's own
    // answer; kept until a progress answer hands it over or the next run starts.
    std::optional<nlohmann::ordered_json> outcome;
};

// What came to the tools panel from outside its page (a launch's files, a drop on the Dock) and
// what it has not yet told the person: the panel takes one file at a time.
struct NotTakenFile {
    std::string name;
    // Why the file itself cannot be taken; none when it only came while the panel had another.
    std::optional<engine_client::CommandError> refusal;
};

struct ToolsIntake {
    // The pending file came that way and the panel's page has not fetched it yet.
    bool unfetched = false;
    // The files that came and were not taken, oldest first, with how many more came beyond
    // those kept.
    std::vector<NotTakenFile> not_taken;
    std::uint64_t more_not_taken = 0;
};

struct FileState {
    Slot<std::optional<std::string>> start_for;  // a group id
    Slot<PendingFileSlot> pending;
    Slot<std::optional<std::filesystem::path>> last_output;
    // The folder of the last file taken, where the file dialog opens next.
    Slot<std::optional<std::filesystem::path>> last_folder;
    FileJobState job;
    Slot<std::optional<FileRunNote>> last_run;
    Slot<ToolsIntake> intake;
};

}  // namespace velmir::agent
