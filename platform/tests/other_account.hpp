#pragma once
// Two accounts for the tests of what belongs to another account. Run as root, a test makes the
// folder itself and runs the code under test in a child that took the uid of "nobody": the folder
// is then another account's, one the code cannot even open, as it is for the engine's own account
// on a real machine. Run as an ordinary user, a test cannot give a folder away, so it uses a
// folder the system keeps private to another account, and is skipped only when there is none.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace velmir::test {

// "nobody" and "nogroup" on Debian.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNogroupGid = 65534;

inline bool running_as_root() {
    return ::geteuid() == 0;
}

// A folder with no group or other access that belongs to another account than the one
// run_as_other_account runs as: made in `tmp` when root (and `tmp` opened for search, so the
// other account reaches it), else one of the system's; none when the system has none.
inline std::optional<std::string> private_folder_of_another_account(const TempFolder& tmp) {
    if (running_as_root()) {
        const std::string folder = tmp.join("another-account");
        if (::chmod(tmp.path().c_str(), 0711) != 0 || ::mkdir(folder.c_str(), 0700) != 0) {
            return std::nullopt;
        }
        return folder;
    }
    for (const char* candidate : {"/root", "/proc/1/fd", "/lost+found", "/var/cache/ldconfig"}) {
        struct stat st {};
        if (::lstat(candidate, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != ::geteuid() &&
            (st.st_mode & 077) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

inline constexpr const char* kNoFolderOfAnotherAccount =
    "this machine has no folder that belongs to another account with no access for others, and "
    "an ordinary user cannot give one away";

// Runs `body` in a child process as an account that the folder above does not belong to: "nobody"
// when this process is root, this process's own account otherwise. The body reports what it
// found wrong; the empty text means all held.
inline std::string run_as_other_account(const std::function<std::string()>& body) {
    return run_in_child([&]() -> std::string {
        if (running_as_root() && (::setgroups(0, nullptr) != 0 ||
                                  ::setresgid(kNogroupGid, kNogroupGid, kNogroupGid) != 0 ||
                                  ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0)) {
            return "could not take the uid of nobody";
        }
        return body();
    });
}

}  // namespace velmir::test
