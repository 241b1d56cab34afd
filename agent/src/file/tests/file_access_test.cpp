// The access a run's output gets: what a new file of its folder would get, narrowed so that no one
// may read it who could not read its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/file_access.hpp"

namespace velmir::agent::file {
namespace {

constexpr uid_t kPerson = 1000;
constexpr uid_t kBob = 1001;
constexpr uid_t kMallory = 1002;
constexpr gid_t kStaff = 50;
constexpr gid_t kTeam = 60;
constexpr gid_t kOthers = 70;

// An access of the mode alone: owner, group, other bits.
FileAccess plain(uid_t owner, gid_t group, unsigned mode) {
    FileAccess access;
    access.owner = owner;
    access.owner_perms = (mode >> 6) & 7;
    access.group = group;
    access.group_perms = (mode >> 3) & 7;
    access.other_perms = mode & 7;
    return access;
}

FileAccess with_users(FileAccess access, std::map<uid_t, unsigned> users) {
    access.users = std::move(users);
    return access;
}

FileAccess with_groups(FileAccess access, std::map<gid_t, unsigned> groups) {
    access.groups = std::move(groups);
    return access;
}

TEST(FileAccess, AnOutputGivesNoOneMoreThanItsInputNorMoreThanItsFolder) {
    struct Case {
        std::string what;
        FileAccess input;
        FileAccess fresh;  // what the folder gives a new file of the person's
        FileAccess expected;
    };
    const std::vector<Case> cases{
        {"the usual mode, narrowed to the input's bits", plain(kPerson, kStaff, 0640),
         plain(kPerson, kStaff, 0644), plain(kPerson, kStaff, 0640)},
        {"a user the folder names, whom the input did not: no entry", plain(kPerson, kStaff, 0640),
         with_users(plain(kPerson, kStaff, 0644), {{kMallory, 7}}), plain(kPerson, kStaff, 0640)},
        {"a user both name: what both give", with_users(plain(kPerson, kStaff, 0640), {{kBob, 4}}),
         with_users(plain(kPerson, kStaff, 0644), {{kBob, 6}}),
         with_users(plain(kPerson, kStaff, 0640), {{kBob, 4}})},
        {"a user only the input names keeps what the folder gives anyone",
         with_users(plain(kPerson, kStaff, 0640), {{kBob, 6}}), plain(kPerson, kStaff, 0644),
         with_users(plain(kPerson, kStaff, 0640), {{kBob, 4}})},
        {"a user the input denied stays denied",
         with_users(plain(kPerson, kStaff, 0644), {{kMallory, 0}}), plain(kPerson, kStaff, 0644),
         with_users(plain(kPerson, kStaff, 0644), {{kMallory, 0}})},
        {"nothing for anyone: no entries", with_users(plain(kPerson, kStaff, 0644), {{kBob, 4}}),
         plain(kPerson, kStaff, 0600), plain(kPerson, kStaff, 0600)},
        {"a group both name: what both give",
         with_groups(plain(kPerson, kStaff, 0600), {{kTeam, 4}}),
         with_groups(plain(kPerson, kStaff, 0644), {{kTeam, 7}}),
         with_groups(plain(kPerson, kStaff, 0600), {{kTeam, 4}})},
        {"the folder gives its own group: nothing the input's group did not have",
         plain(kPerson, kStaff, 0640), plain(kPerson, kOthers, 0664),
         plain(kPerson, kOthers, 0600)},
        {"the input's group, denied where others read, stays denied", plain(kPerson, kStaff, 0604),
         plain(kPerson, kOthers, 0644), with_groups(plain(kPerson, kOthers, 0604), {{kStaff, 0}})},
        {"the input's group had what others get: no entry", plain(kPerson, kStaff, 0664),
         plain(kPerson, kOthers, 0664), plain(kPerson, kOthers, 0604)},
        {"the input's owner, named by the folder, keeps its own bits", plain(kBob, kStaff, 0400),
         with_users(plain(kPerson, kStaff, 0600), {{kBob, 6}}),
         with_users(plain(kPerson, kStaff, 0600), {{kBob, 4}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(narrowed(c.input, c.fresh), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace velmir::agent::file
