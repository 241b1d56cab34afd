/*
 * Stands in for the C library's file calls and turns them into a list of short strings. A wrapper
 * makes a Recorder and builds a full path from what it was given; add() cuts that path down to a
 * name under the root and appends the entry. write and the two flush calls are noted before the
 * real call runs, the calls that change names after it and only on success. A FileCallTrace sets
 * and clears the shared state, so outside its lifetime the wrappers just forward.
 */
#include "file_call_trace.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

namespace velmir::test {
namespace {

struct TraceState {
    std::mutex mutex;
    std::string root;  // empty: not recording
    std::vector<std::string> calls;
    bool fail_folder_flushes = false;
};

TraceState& state() {
    static TraceState* const s = new TraceState;  // outlives every static destructor's file call
    return *s;
}

// Calls made by the recorder itself are not recorded.
thread_local bool in_recorder = false;

// Read without the mutex, so calls made outside a trace never wait for the lock.
std::atomic<bool> recording{false};

// Asks /proc which path the descriptor is open on. readlink writes no terminating zero, so the
// length comes from its result. On failure the empty string matches no root and nothing is
// recorded.
std::string fd_target(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Joins text only, without resolving links or dots, so it also works for a name the call has just
// removed. With dirfd open on /tmp/x, "a/b" gives "/tmp/x/a/b".
std::string absolute(int dirfd, const char* path) {
    if (path == nullptr) return {};
    if (path[0] == '/') return path;
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
        base = cwd;
    } else {
        base = fd_target(dirfd);
    }
    return base + "/" + path;
}

// The name under the root, its temporary part left out; none outside the root.
std::optional<std::string> relative(const std::string& path) {
    // The caller must hold the mutex. It cannot be taken here, since add() already has it and
    // std::mutex is not recursive.
    const std::string& root = state().root;
    if (path == root) return ".";
    // The length test comes first so that path[root.size()] is inside the string. The slash test
    // keeps /tmp/ab from counting as part of /tmp/a.
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/') {
        return std::nullopt;
    }
    std::string name = path.substr(root.size() + 1);
    constexpr std::string_view kTemp = ".tmp";
    if (name.size() > kTemp.size() && name.ends_with(kTemp)) {
        // The search starts just before ".tmp": in "state.sealed.XyZ.tmp", 20 characters long, it
        // runs back from index 15 and finds the dot at 12. "state.tmp" has no earlier dot and
        // stays whole.
        const std::size_t random_dot = name.rfind('.', name.size() - kTemp.size() - 1);
        if (random_dot != std::string::npos) {
            name = name.substr(0, random_dot) + std::string(kTemp);
        }
    }
    return name;
}

// Marks the thread as busy recording for as long as it lives. A file call made meanwhile on the
// same thread gets an inactive Recorder, which records nothing and leaves the flag for the outer
// one to clear.
struct Recorder {
    Recorder() : active(recording.load() && !in_recorder) {
        if (active) in_recorder = true;
    }
    ~Recorder() {
        if (active) in_recorder = false;
    }
    // Records the call when one of its paths is under the root; true when it was recorded.
    bool add(const char* call, const std::string& path, const std::string& second = {}) {
        if (!active) return false;
        std::lock_guard lock(state().mutex);
        // The trace may have ended after the constructor read the flag; ~FileCallTrace empties the
        // root under this same mutex.
        if (state().root.empty()) return false;
        const auto first = relative(path);
        const auto other = second.empty() ? std::nullopt : relative(second);
        if (!first && !other) return false;
        // When only one of two paths is under the root, the other is written in full.
        std::string entry = std::string(call) + " " + first.value_or(path);
        if (!second.empty()) entry += " " + other.value_or(second);
        state().calls.push_back(std::move(entry));
        return true;
    }
    bool active;
};

template <class F>
F real(const char* name) {
    static_assert(sizeof(F) == sizeof(void*));
    // RTLD_NEXT looks past this program's own definition; finding the wrapper again would make it
    // call itself without end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

FileCallTrace::FileCallTrace(const std::string& folder) {
    std::lock_guard lock(state().mutex);
    state().root = folder;
    state().calls.clear();
    state().fail_folder_flushes = false;
    recording = true;
}

FileCallTrace::~FileCallTrace() {
    recording = false;
    std::lock_guard lock(state().mutex);
    state().root.clear();
    state().fail_folder_flushes = false;
}

std::vector<std::string> FileCallTrace::calls() const {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

void FileCallTrace::fail_folder_flushes(bool fail) {
    std::lock_guard lock(state().mutex);
    state().fail_folder_flushes = fail;
}

}  // namespace velmir::test

using velmir::test::Recorder;

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static const auto next = velmir::test::real<ssize_t (*)(int, const void*, size_t)>("write");
    {
        Recorder r;
        if (r.active) {
            struct stat st {};
            // Only regular files count, so output going to a terminal or pipe is left out.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                r.add("write", velmir::test::fd_target(fd));
            }
        }
    }
    return next(fd, data, size);
}

// Both flush calls come here. Only a recorded call on a folder can be made to fail, and it then
// returns before next runs, so the real flush is not made.
static int traced_fsync(const char* call, int fd, int (*next)(int)) {
    bool fail = false;
    {
        Recorder r;
        if (r.active && r.add(call, velmir::test::fd_target(fd))) {
            struct stat st {};
            // add() has released the mutex by now, so it can be taken again.
            std::lock_guard lock(velmir::test::state().mutex);
            fail = velmir::test::state().fail_folder_flushes && ::fstat(fd, &st) == 0 &&
                   S_ISDIR(st.st_mode);
        }
    }
    if (fail) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

int fsync(int fd) {
    static const auto next = velmir::test::real<int (*)(int)>("fsync");
    return traced_fsync("fsync", fd, next);
}

int fdatasync(int fd) {
    static const auto next = velmir::test::real<int (*)(int)>("fdatasync");
    // Recorded as fsync, so a trace does not tell the two apart.
    return traced_fsync("fsync", fd, next);
}

int mkdir(const char* path, mode_t mode) noexcept {
    static const auto next = velmir::test::real<int (*)(const char*, mode_t)>("mkdir");
    const int rc = next(path, mode);
    if (rc == 0) Recorder().add("mkdir", velmir::test::absolute(AT_FDCWD, path));
    return rc;
}

int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
    static const auto next = velmir::test::real<int (*)(int, const char*, mode_t)>("mkdirat");
    const int rc = next(dirfd, path, mode);
    if (rc == 0) Recorder().add("mkdir", velmir::test::absolute(dirfd, path));
    return rc;
}

int rename(const char* from, const char* to) noexcept {
    static const auto next = velmir::test::real<int (*)(const char*, const char*)>("rename");
    const int rc = next(from, to);
    if (rc == 0) {
        Recorder().add("rename", velmir::test::absolute(AT_FDCWD, from),
                       velmir::test::absolute(AT_FDCWD, to));
    }
    return rc;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    static const auto next =
        velmir::test::real<int (*)(int, const char*, int, const char*)>("renameat");
    const int rc = next(from_dir, from, to_dir, to);
    if (rc == 0) {
        Recorder().add("rename", velmir::test::absolute(from_dir, from),
                       velmir::test::absolute(to_dir, to));
    }
    return rc;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned int flags) noexcept {
    static const auto next =
        velmir::test::real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int rc = next(from_dir, from, to_dir, to, flags);
    if (rc == 0) {
        // The flags are not recorded: an exchange of two names reads like a plain rename.
        Recorder().add("rename", velmir::test::absolute(from_dir, from),
                       velmir::test::absolute(to_dir, to));
    }
    return rc;
}

int link(const char* existing, const char* name) noexcept {
    static const auto next = velmir::test::real<int (*)(const char*, const char*)>("link");
    const int rc = next(existing, name);
    if (rc == 0) {
        Recorder().add("link", velmir::test::absolute(AT_FDCWD, existing),
                       velmir::test::absolute(AT_FDCWD, name));
    }
    return rc;
}

int linkat(int existing_dir, const char* existing, int name_dir, const char* name,
           int flags) noexcept {
    static const auto next =
        velmir::test::real<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int rc = next(existing_dir, existing, name_dir, name, flags);
    if (rc == 0) {
        Recorder().add("link", velmir::test::absolute(existing_dir, existing),
                       velmir::test::absolute(name_dir, name));
    }
    return rc;
}

int unlink(const char* path) noexcept {
    static const auto next = velmir::test::real<int (*)(const char*)>("unlink");
    const int rc = next(path);
    if (rc == 0) Recorder().add("unlink", velmir::test::absolute(AT_FDCWD, path));
    return rc;
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
    static const auto next = velmir::test::real<int (*)(int, const char*, int)>("unlinkat");
    const int rc = next(dirfd, path, flags);
    // Removing a folder with AT_REMOVEDIR is recorded as unlink too.
    if (rc == 0) Recorder().add("unlink", velmir::test::absolute(dirfd, path));
    return rc;
}

}  // extern "C"
