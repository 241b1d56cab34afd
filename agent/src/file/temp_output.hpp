#pragma once
// A run's output while it is being written: a ".part" file made new beside the target, given its
// final length at once, filled in order, flushed, and moved to the target only when the target
// name is still free. Every failure deletes the ".part" file; the target is never written in
// place.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// Owned by one thread at a time; moved, never shared. Destroying one that was not finished
// deletes its ".part" file.
class TempOutput {
  public:
    TempOutput() = default;
    TempOutput(TempOutput&&) noexcept = default;
    TempOutput& operator=(TempOutput&& other) noexcept;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput() { release(); }

    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return handle_.get(); }

    // Closes and deletes; never fails.
    void release() noexcept;

  private:
    friend Result<TempOutput, engine_client::CommandError> create_temp_output(
        std::filesystem::path path);
    friend Result<void, engine_client::CommandError> finish_temp_output(
        TempOutput output, const std::filesystem::path& target);

    UniqueFd handle_;
    std::filesystem::path path_;
};

// Made new (nothing may exist there, a link neither), readable by its owner only while partial.
Result<TempOutput, engine_client::CommandError> create_temp_output(std::filesystem::path path);

Result<void, engine_client::CommandError> set_output_length(TempOutput& output,
                                                            std::uint64_t length);

// All of `bytes` at the current position.
Result<void, engine_client::CommandError> write_all_to_file(TempOutput& output,
                                                            std::span<const std::uint8_t> bytes);

// Flush, the usual mode (0666 less the umask), close, move to `target` only while nothing is
// there, then flush the folder. Consumes the output either way; a failure deletes it.
Result<void, engine_client::CommandError> finish_temp_output(TempOutput output,
                                                             const std::filesystem::path& target);

// "file_io": what the system said is dropped, never shown.
engine_client::CommandError file_io_error();

}  // namespace velmir::agent::file
