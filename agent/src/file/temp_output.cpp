#include "file/temp_output.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/whole_io.hpp"
#include "file/output_name.hpp"

namespace velmir::agent::file {
namespace {

constexpr std::string_view kPartSuffix = ".part";

// What the file system says when it has no unnamed files (or the kernel does not know them).
bool lacks_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The name in `folder` holds the file (device, inode), itself and not through a link.
bool name_holds(int folder, const std::string& name, dev_t device, ino_t inode) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && info.st_dev == device && info.st_ino == inode;
}

// Removes the name only while it still holds the run's own file: a file another program put
// under it is none of the run's business.
void remove_if_ours(int folder, const std::string& name, dev_t device, ino_t inode) {
    if (name_holds(folder, name, device, inode)) ::unlinkat(folder, name.c_str(), 0);
}

// Moves `from` to `to` in the folder only while nothing is at `to`: a plain rename would replace
// a file another program made there meanwhile. Where the file system cannot refuse in the rename
// itself, a hard link (which refuses an existing name) and the removal of the old name do the
// same.
bool move_without_replacing(int folder, const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

}  // namespace

engine_client::CommandError file_io_error() {
    return engine_client::command_error(engine_client::AgentErrorCode::file_io);
}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::move(other.handle_);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
        owner_ = other.owner_;
        group_ = other.group_;
        input_ = std::move(other.input_);
        other.path_.clear();
    }
    return *this;
}

bool TempOutput::part_is_ours() const noexcept {
    return name_holds(folder_.get(), name_ + std::string(kPartSuffix), device_, inode_);
}

void TempOutput::release() noexcept {
    if (!path_.empty()) {
        if (part_is_ours()) {
            ::unlinkat(folder_.get(), (name_ + std::string(kPartSuffix)).c_str(), 0);
        } else if (handle_.valid()) {
            // Another program moved it away: what was written is taken back out of it, under
            // whatever name it has now.
            static_cast<void>(::ftruncate(handle_.get(), 0));
        }
        path_.clear();
    }
    handle_.reset();
    folder_.reset();
}

Result<TempOutput, engine_client::CommandError> create_temp_output(
    int folder, const std::filesystem::path& target, FileAccess input) {
    if (!target.has_filename()) return file_io_error();
    TempOutput output;
    output.input_ = std::move(input);
    output.name_ = target.filename().string();
    output.folder_.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!output.folder_.valid()) return file_io_error();

    output.handle_.reset(
        ::openat(output.folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!output.handle_.valid()) {
        if (!lacks_unnamed_files(errno)) return file_io_error();
        const std::string part = output.name_ + std::string(kPartSuffix);
        output.handle_.reset(::openat(output.folder_.get(), part.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!output.handle_.valid()) return file_io_error();
        output.path_ = temp_path_for(target);
    }
    struct stat made {};
    if (::fstat(output.handle_.get(), &made) != 0) {
        if (!output.path_.empty()) {
            ::unlinkat(output.folder_.get(), (output.name_ + std::string(kPartSuffix)).c_str(), 0);
            output.path_.clear();
        }
        return file_io_error();
    }
    output.device_ = made.st_dev;
    output.inode_ = made.st_ino;
    output.owner_ = made.st_uid;
    output.group_ = made.st_gid;
    return output;
}

Result<void, engine_client::CommandError> set_output_length(TempOutput& output,
                                                            std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(INT64_MAX) ||
        ::ftruncate(output.fd(), static_cast<off_t>(length)) != 0) {
        return file_io_error();
    }
    return {};
}

Result<void, engine_client::CommandError> write_all_to_file(TempOutput& output,
                                                            std::span<const std::uint8_t> bytes) {
    if (!write_all(output.fd(), bytes)) return file_io_error();
    return {};
}

Result<void, engine_client::CommandError> finish_temp_output(TempOutput output) {
    // Partial, the file was its owner's alone; whole, it gets what any new file there would, but
    // never lets more read it than the input did.
    const int folder = output.folder_.get();
    const FileAccess whole =
        narrowed(output.input_, new_file_access(folder, output.owner_, output.group_));
    if (::fsync(output.fd()) != 0) return file_io_error();  // `output` deletes what it made
    if (output.path_.empty()) {
        // No other program can reach an unnamed file, so it may be made readable before it is
        // named; a name that is taken, by anything, a link too, refuses the link.
        const std::string self = "/proc/self/fd/" + std::to_string(output.fd());
        if (!apply_access(output.fd(), whole) ||
            ::linkat(AT_FDCWD, self.c_str(), folder, output.name_.c_str(), AT_SYMLINK_FOLLOW) !=
                0) {
            return file_io_error();
        }
        if (!output.handle_.close()) {
            remove_if_ours(folder, output.name_, output.device_, output.inode_);
            return file_io_error();
        }
    } else {
        // Another account that may write the folder may have moved the ".part" file away, or put
        // a file of its own in its place: the file written becomes readable only once it is
        // known to be the one under the target's name.
        const std::string part = output.name_ + std::string(kPartSuffix);
        if (!output.part_is_ours() || !move_without_replacing(folder, part, output.name_)) {
            return file_io_error();
        }
        if (!name_holds(folder, output.name_, output.device_, output.inode_)) {
            // Swapped between the check and the move: what was moved goes back where it was.
            ::syscall(SYS_renameat2, folder, output.name_.c_str(), folder, part.c_str(),
                      RENAME_NOREPLACE);
            return file_io_error();
        }
        output.path_.clear();
        if (!apply_access(output.fd(), whole) || !output.handle_.close()) {
            remove_if_ours(folder, output.name_, output.device_, output.inode_);
            return file_io_error();
        }
    }
    ::fsync(folder);
    return {};
}

}  // namespace velmir::agent::file
