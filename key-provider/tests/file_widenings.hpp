#pragma once
// The ways a file of the data folder can be open to another account than the engine's: each
// one must make the file unusable, however private its folder is.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "acl_helpers.hpp"
#include "other_account.hpp"

namespace velmir::test {

struct FileWidening {
    const char* name;
    // False when this account cannot make it (giving a file away takes root).
    bool (*apply)(const std::string& file);
};

inline constexpr uid_t kAnotherAccount = 12345;

inline const FileWidening kFileWidenings[] = {
    {"open to everyone", [](const std::string& f) { return ::chmod(f.c_str(), 0666) == 0; }},
    {"readable by its group", [](const std::string& f) { return ::chmod(f.c_str(), 0640) == 0; }},
    {"an ACL entry for another account",
     [](const std::string& f) {
         return set_acl(f, "u::rw-,u:12345:r--,g::---,m::r--,o::---", ACL_TYPE_ACCESS);
     }},
    {"another account's",
     [](const std::string& f) {
         return running_as_root() && ::chown(f.c_str(), kAnotherAccount, 0) == 0;
     }},
    {"another account's, open to everyone",
     [](const std::string& f) {
         return running_as_root() && ::chown(f.c_str(), kAnotherAccount, 0) == 0 &&
                ::chmod(f.c_str(), 0666) == 0;
     }},
};

}  // namespace velmir::test
