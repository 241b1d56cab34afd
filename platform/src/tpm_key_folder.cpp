#include "tpm_key_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

namespace velmir::platform {
namespace {

constexpr std::string_view kKeySuffix = ".tpmkey";
constexpr std::string_view kLockSuffix = ".lock";

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool private_to_account(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string file_name(std::string_view key_name, std::string_view suffix) {
    std::string name(key_name);
    name += suffix;
    return name;
}

// Opens the folder itself (never through a symbolic link) and checks that only the account
// can reach it; every file is then opened relative to this descriptor.
Fd open_folder(const std::filesystem::path& folder, bool* missing = nullptr) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (missing != nullptr) {
        *missing = fd.get() < 0 && errno == ENOENT;
    }
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !private_to_account(st)) {
        return Fd(-1);
    }
    return Fd(fd.release());
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool TpmKeyFolder::valid_key_name(std::string_view key_name) {
    if (key_name.empty() || key_name.size() > 64) {
        return false;
    }
    for (const char c : key_name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

TpmStatus TpmKeyFolder::prepare() const {
    if (folder_.empty() || !folder_.is_absolute()) {
        return TpmStatus::KeyFolder;
    }
    // Missing parents are made private too: they exist only to hold this folder.
    std::filesystem::path partial;
    for (const auto& part : folder_) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return TpmStatus::KeyFolder;
        }
    }
    return open_folder(folder_).get() >= 0 ? TpmStatus::Ok : TpmStatus::KeyFolder;
}

TpmStatus TpmKeyFolder::load(std::string_view key_name, TpmKeyBlobs& blobs) const {
    if (!valid_key_name(key_name)) {
        return TpmStatus::KeyFolder;
    }
    bool missing = false;
    const Fd dir = open_folder(folder_, &missing);
    if (dir.get() < 0) {
        return missing ? TpmStatus::KeyMissing : TpmStatus::KeyFolder;
    }
    const std::string name = file_name(key_name, kKeySuffix);
    const Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        return errno == ENOENT ? TpmStatus::KeyMissing : TpmStatus::KeyFolder;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !private_to_account(st) ||
        st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kMaxTpmKeyFileSize) {
        return TpmStatus::KeyFolder;
    }
    std::array<std::uint8_t, kMaxTpmKeyFileSize + 1> buffer{};
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t n = ::read(file.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return TpmStatus::KeyFolder;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    auto parsed = parse_tpm_key_file(std::span<const std::uint8_t>(buffer.data(), used));
    if (!parsed) {
        return TpmStatus::KeyFolder;
    }
    blobs = *parsed;
    return TpmStatus::Ok;
}

TpmStatus TpmKeyFolder::store_new(std::string_view key_name, const TpmKeyBlobs& blobs) const {
    const std::vector<std::uint8_t> bytes = encode_tpm_key_file(blobs);
    const Fd dir = open_folder(folder_);
    if (!valid_key_name(key_name) || bytes.empty() || dir.get() < 0) {
        return TpmStatus::KeyFolder;
    }
    static std::atomic<unsigned> counter{0};
    const std::string final_name = file_name(key_name, kKeySuffix);
    const std::string temp_name = final_name + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter.fetch_add(1)) + ".tmp";
    ::unlinkat(dir.get(), temp_name.c_str(), 0);  // a leftover of a crashed run of this pid
    bool ok = false;
    {
        const Fd temp(::openat(dir.get(), temp_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        ok = temp.get() >= 0 && write_all(temp.get(), bytes) && ::fsync(temp.get()) == 0;
    }
    if (ok) {
        // link() never replaces: a key file, once there, is the key for good.
        ok = ::linkat(dir.get(), temp_name.c_str(), dir.get(), final_name.c_str(), 0) == 0 ||
             errno == EEXIST;
    }
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    if (ok && ::fsync(dir.get()) != 0) {
        ok = false;
    }
    return ok ? TpmStatus::Ok : TpmStatus::KeyFolder;
}

TpmKeyFolder::CreationLock TpmKeyFolder::lock_creation(std::string_view key_name) const {
    const Fd dir = open_folder(folder_);
    if (!valid_key_name(key_name) || dir.get() < 0) {
        return CreationLock(-1);
    }
    const std::string name = file_name(key_name, kLockSuffix);
    Fd lock(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        return CreationLock(-1);
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return CreationLock(-1);
        }
    }
    return CreationLock(lock.release());
}

TpmKeyFolder::CreationLock::~CreationLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the descriptor drops the lock
    }
}

}  // namespace velmir::platform
