#pragma once
// File protection's shared state: the file of the next run (or the refusal of the last drop or
// choice), the group a launch asked for, the last output, and the running job's counters.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "engine_client/command_error.hpp"
#include "slot.hpp"

namespace velmir::agent {

struct PendingFile {
    std::filesystem::path path;
    std::string name;  // the path's last component, as the pages show it
    std::uint64_t size = 0;
    bool decrypt = false;  // the file begins with the protected-file magic
};
using PendingFileSlot = std::variant<std::monostate, PendingFile, engine_client::CommandError>;

// The running job's progress and its cancel request: read and set without a lock.
struct FileJobState {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
};

struct FileState {
    Slot<std::optional<std::string>> start_for;  // a group id
    Slot<PendingFileSlot> pending;
    Slot<std::optional<std::filesystem::path>> last_output;
    FileJobState job;
};

}  // namespace velmir::agent
