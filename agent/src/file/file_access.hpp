#pragma once
// Who may reach a file, as its mode and its access ACL say, and the access a run's output gets:
// what any new file in the output's folder would get (the folder's default ACL, or the usual mode
// of 0666 less the umask), narrowed so that no one may read the output who could not read its
// input. A folder whose owner gave another account access to every new file in it (a default ACL)
// must not hand that account the decrypted text of a file it could not read.

#include <sys/stat.h>
#include <sys/types.h>

#include <map>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// Each entry's permission bits (read 4, write 2, search 1) as they take effect: an ACL's mask is
// already applied to the named entries and to the owning group's.
struct FileAccess {
    uid_t owner = 0;
    unsigned owner_perms = 0;
    gid_t group = 0;
    unsigned group_perms = 0;
    unsigned other_perms = 0;
    std::map<uid_t, unsigned> users;   // named users
    std::map<gid_t, unsigned> groups;  // named groups
    friend bool operator==(const FileAccess&, const FileAccess&) = default;
};

// The mode alone.
FileAccess access_of(const struct stat& info);

// The mode and the access ACL of the file open as `fd`; the mode alone where the file system has
// no ACLs. "file_io" when the ACL cannot be read.
Result<FileAccess, engine_client::CommandError> access_of(int fd, const struct stat& info);

// What a new file of `owner` and `group` made in the folder open as `folder` gets: the folder's
// default ACL, as a file made with the usual mode 0666 inherits it; without one, 0666 less the
// umask.
FileAccess new_file_access(int folder, uid_t owner, gid_t group);

// `fresh` (the output's owner, its group and what its folder gives a new file) narrowed to
// `input`: each one named keeps no more than the input gave them, the output's group no more than
// the input gave that group, others no more than the input gave others. A group the input named
// that would otherwise get more from the others' bits is named with what it had. Who is named only
// by the folder goes back to the group's and the others' bits, themselves narrowed.
FileAccess narrowed(const FileAccess& input, const FileAccess& fresh);

// Sets the file's mode and access ACL to `access`. Where the file system has no ACLs, the mode
// alone: an access that needs named entries then leaves the file to its owner.
Result<void, engine_client::CommandError> apply_access(int fd, const FileAccess& access);

}  // namespace velmir::agent::file
