#include "file/temp_output.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace velmir::agent::file {
namespace {

// The process's umask, read without changing it: umask(2) alone would change it for every thread
// while it is read.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

// Moves `from` to `to` only while nothing is at `to`: a plain rename would replace a file another
// program made there meanwhile. Where the file system cannot refuse in the rename itself, a hard
// link (which refuses an existing name) and the removal of the old name do the same.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

engine_client::CommandError file_io_error() {
    return engine_client::command_error_from_code("file_io");
}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::move(other.handle_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TempOutput::release() noexcept {
    handle_.reset();
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

Result<TempOutput, engine_client::CommandError> create_temp_output(std::filesystem::path path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return file_io_error();
    TempOutput output;
    output.handle_.reset(fd);
    output.path_ = std::move(path);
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
    while (!bytes.empty()) {
        const ssize_t written = ::write(output.fd(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return file_io_error();
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void, engine_client::CommandError> finish_temp_output(TempOutput output,
                                                             const std::filesystem::path& target) {
    // Partial, the file was its owner's alone; whole, it gets the mode any new file would.
    if (::fsync(output.fd()) != 0 || ::fchmod(output.fd(), 0666 & ~current_umask()) != 0 ||
        !output.handle_.close()) {
        return file_io_error();  // `output` deletes the ".part" file as it goes
    }
    if (!move_without_replacing(output.path_, target)) return file_io_error();
    output.path_.clear();
    sync_folder(target.parent_path());
    return {};
}

}  // namespace velmir::agent::file
