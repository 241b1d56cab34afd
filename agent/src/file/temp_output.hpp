#pragma once
// A run's output while it is being written: an unnamed file in the target's folder, given its
// final length at once, filled in order, flushed, and given the target's name only when whole and
// only while that name is free. No other program can open, move or read it while it is partial,
// and a run that ends in any way before that leaves nothing behind. Where the file system has no
// unnamed files, a ".part" file made new beside the target stands in, checked to still be the very
// file written before it becomes readable and takes the target's name; every failure deletes it.
// The target is never written in place. Whole, it is never readable by more than its input was.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "engine_client/command_error.hpp"
#include "file/file_access.hpp"

namespace velmir::agent::file {

// Owned by one thread at a time; moved, never shared. Destroying one that was not finished
// deletes its ".part" file, if it has one.
class TempOutput {
  public:
    TempOutput() = default;
    TempOutput(TempOutput&&) noexcept = default;
    TempOutput& operator=(TempOutput&& other) noexcept;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput() { release(); }

    // The ".part" file's path where the file system has no unnamed files; empty otherwise.
    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return handle_.get(); }

    // Closes and deletes; never fails.
    void release() noexcept;

  private:
    friend Result<TempOutput, engine_client::CommandError> create_temp_output(
        int folder, const std::filesystem::path& target, FileAccess input);
    friend Result<void, engine_client::CommandError> finish_temp_output(TempOutput output);

    // The ".part" name still holds the very file written.
    bool part_is_ours() const noexcept;

    UniqueFd handle_;
    // The input's folder, as the run opened it once: the file is made in it and named in it,
    // whatever another account moves about under the folder's path meanwhile.
    UniqueFd folder_;
    std::string name_;            // the target's name in that folder
    std::filesystem::path path_;  // the ".part" file, or empty
    dev_t device_ = 0;            // the file written, as made
    ino_t inode_ = 0;
    uid_t owner_ = 0;  // its owner and group, as the folder gave them
    gid_t group_ = 0;
    FileAccess input_;
};

// The output for `target`, a name in the folder open as `folder` (the input's, as the run opened
// it): unnamed in that folder, or where the file system has none, its ".part" sibling made new
// (nothing may exist there, a link neither). Readable by its owner only while partial; whole, by no
// one the `input`'s access leaves out.
Result<TempOutput, engine_client::CommandError> create_temp_output(
    int folder, const std::filesystem::path& target, FileAccess input);

Result<void, engine_client::CommandError> set_output_length(TempOutput& output,
                                                            std::uint64_t length);

// All of `bytes` at the current position.
Result<void, engine_client::CommandError> write_all_to_file(TempOutput& output,
                                                            std::span<const std::uint8_t> bytes);

// Flush, then give the file the target's name only while nothing is there (a link neither), and
// what a new file of the folder gets (its default ACL, or 0666 less the umask) narrowed to the
// input's access (file_access.hpp), then flush the folder. A ".part" file must still be the file
// written, under its name and once moved, before it is given that access. Consumes the output
// either way; a failure leaves no file of the run behind.
Result<void, engine_client::CommandError> finish_temp_output(TempOutput output);

// "file_io": what the system said is dropped, never shown.
engine_client::CommandError file_io_error();

}  // namespace velmir::agent::file
