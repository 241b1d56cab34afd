#include "file/file_access.hpp"

#include <sys/acl.h>

#include <acl/libacl.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

namespace velmir::agent::file {
namespace {

constexpr unsigned kReadWrite = 6;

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

bool lacks_acls(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

class OwnedAcl {
  public:
    explicit OwnedAcl(acl_t acl) : acl_(acl) {}
    OwnedAcl(const OwnedAcl&) = delete;
    OwnedAcl& operator=(const OwnedAcl&) = delete;
    ~OwnedAcl() {
        if (acl_ != nullptr) acl_free(acl_);
    }
    acl_t get() const { return acl_; }
    // Where an entry added may move it.
    acl_t* address() { return &acl_; }

  private:
    acl_t acl_;
};

unsigned perms_of(acl_entry_t entry) {
    acl_permset_t set = nullptr;
    if (acl_get_permset(entry, &set) != 0) return 0;
    return (acl_get_perm(set, ACL_READ) == 1 ? 4U : 0U) |
           (acl_get_perm(set, ACL_WRITE) == 1 ? 2U : 0U) |
           (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1U : 0U);
}

// The entries of `acl` over `access`, whose owner and group are already set. `created` takes the
// entries as a file made with mode 0666 takes them from a default ACL.
void read_entries(acl_t acl, FileAccess& access, bool created) {
    std::optional<unsigned> mask;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0) continue;
        const unsigned perms = perms_of(entry);
        const void* qualifier = nullptr;
        switch (tag) {
            case ACL_USER_OBJ:
                access.owner_perms = perms;
                break;
            case ACL_GROUP_OBJ:
                access.group_perms = perms;
                break;
            case ACL_OTHER:
                access.other_perms = perms;
                break;
            case ACL_MASK:
                mask = perms;
                break;
            case ACL_USER:
                qualifier = acl_get_qualifier(entry);
                if (qualifier != nullptr)
                    access.users[*static_cast<const uid_t*>(qualifier)] = perms;
                break;
            case ACL_GROUP:
                qualifier = acl_get_qualifier(entry);
                if (qualifier != nullptr) {
                    access.groups[*static_cast<const gid_t*>(qualifier)] = perms;
                }
                break;
            default:
                break;
        }
        if (qualifier != nullptr) acl_free(const_cast<void*>(qualifier));
    }
    if (created) {
        access.owner_perms &= kReadWrite;
        access.other_perms &= kReadWrite;
        if (mask) {
            *mask &= kReadWrite;
        } else {
            access.group_perms &= kReadWrite;
        }
    }
    if (mask) {
        access.group_perms &= *mask;
        for (auto& [user, perms] : access.users) perms &= *mask;
        for (auto& [group, perms] : access.groups) perms &= *mask;
    }
}

bool add_entry(acl_t* acl, acl_tag_t tag, unsigned perms, const void* qualifier = nullptr) {
    acl_entry_t entry = nullptr;
    acl_permset_t set = nullptr;
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
        (qualifier != nullptr && acl_set_qualifier(entry, qualifier) != 0) ||
        acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0) {
        return false;
    }
    return ((perms & 4U) == 0 || acl_add_perm(set, ACL_READ) == 0) &&
           ((perms & 2U) == 0 || acl_add_perm(set, ACL_WRITE) == 0) &&
           ((perms & 1U) == 0 || acl_add_perm(set, ACL_EXECUTE) == 0) &&
           acl_set_permset(entry, set) == 0;
}

bool named_entries(const FileAccess& access) {
    return !access.users.empty() || !access.groups.empty();
}

}  // namespace

FileAccess access_of(const struct stat& info) {
    FileAccess access;
    access.owner = info.st_uid;
    access.group = info.st_gid;
    access.owner_perms = (info.st_mode >> 6) & 7;
    access.group_perms = (info.st_mode >> 3) & 7;
    access.other_perms = info.st_mode & 7;
    return access;
}

Result<FileAccess, engine_client::CommandError> access_of(int fd, const struct stat& info) {
    FileAccess access = access_of(info);
    const OwnedAcl acl(acl_get_fd(fd));
    if (acl.get() == nullptr) {
        if (lacks_acls(errno)) return access;
        return engine_client::command_error(engine_client::AgentErrorCode::file_io);
    }
    read_entries(acl.get(), access, /*created=*/false);
    return access;
}

FileAccess new_file_access(int folder, uid_t owner, gid_t group) {
    FileAccess access;
    access.owner = owner;
    access.group = group;
    // Read through the descriptor's name in /proc, which also serves a folder open as a path only.
    const OwnedAcl inherited(acl_get_file(fd_path(folder).c_str(), ACL_TYPE_DEFAULT));
    if (inherited.get() != nullptr && acl_entries(inherited.get()) > 0) {
        read_entries(inherited.get(), access, /*created=*/true);
        return access;
    }
    const mode_t usual = 0666 & ~current_umask();
    access.owner_perms = (usual >> 6) & 7;
    access.group_perms = (usual >> 3) & 7;
    access.other_perms = usual & 7;
    return access;
}

FileAccess narrowed(const FileAccess& input, const FileAccess& fresh) {
    FileAccess out;
    out.owner = fresh.owner;
    out.owner_perms = fresh.owner_perms;
    out.group = fresh.group;
    out.other_perms = input.other_perms & fresh.other_perms;

    // What the input gave a user or a group it names itself (its owner, its group included).
    const auto input_user = [&](uid_t user) -> std::optional<unsigned> {
        if (user == input.owner) return input.owner_perms;
        const auto named = input.users.find(user);
        if (named == input.users.end()) return std::nullopt;
        return named->second;
    };
    const auto input_group = [&](gid_t group) -> std::optional<unsigned> {
        if (group == input.group) return input.group_perms;
        const auto named = input.groups.find(group);
        if (named == input.groups.end()) return std::nullopt;
        return named->second;
    };
    // The most the folder gives anyone it does not name.
    unsigned fresh_most = fresh.group_perms | fresh.other_perms;
    for (const auto& [user, perms] : fresh.users) fresh_most |= perms;
    for (const auto& [group, perms] : fresh.groups) fresh_most |= perms;

    // Users: those the input named keep what it gave them, as far as the folder gives it; those
    // only the folder names go back to the group's and others' bits, which are narrowed below.
    for (const auto& [user, perms] : input.users) {
        if (user == out.owner || user == input.owner) continue;
        const auto given = fresh.users.find(user);
        out.users[user] = perms & (given != fresh.users.end() ? given->second : fresh_most);
    }
    for (const auto& [user, perms] : fresh.users) {
        if (user == out.owner || out.users.contains(user)) continue;
        if (const auto had = input_user(user)) out.users[user] = *had & perms;
    }

    // Groups: the output's group, and those the folder names, keep what the input gave them (or
    // nothing); those only the input names keep what it gave them as named groups too.
    out.group_perms = input_group(out.group).value_or(0) & fresh.group_perms;
    for (const auto& [group, perms] : fresh.groups) {
        if (group == out.group) continue;
        if (const auto had = input_group(group)) out.groups[group] = *had & perms;
    }
    for (const auto& [group, perms] : input.groups) {
        if (group == out.group || out.groups.contains(group)) continue;
        const auto given = fresh.groups.find(group);
        out.groups[group] = perms & (given != fresh.groups.end() ? given->second : fresh_most);
    }
    // The input's own group, when it is not the output's, is named only where the others' bits
    // would give its members more than the input did.
    if (input.group != out.group && !out.groups.contains(input.group)) {
        const unsigned had = input.group_perms & out.other_perms;
        if (had != out.other_perms) out.groups[input.group] = had;
    }

    // Entries that give nothing where nothing is given to anyone are no entries.
    unsigned most = out.group_perms | out.other_perms;
    for (const auto& [user, perms] : out.users) most |= perms;
    for (const auto& [group, perms] : out.groups) most |= perms;
    if (most == 0) {
        out.users.clear();
        out.groups.clear();
    }
    return out;
}

Result<void, engine_client::CommandError> apply_access(int fd, const FileAccess& access) {
    const auto file_io = [] {
        return engine_client::command_error(engine_client::AgentErrorCode::file_io);
    };
    OwnedAcl acl(acl_init(static_cast<int>(4 + access.users.size() + access.groups.size())));
    if (acl.get() == nullptr) return file_io();
    unsigned mask = access.group_perms;
    bool built = add_entry(acl.address(), ACL_USER_OBJ, access.owner_perms) &&
                 add_entry(acl.address(), ACL_GROUP_OBJ, access.group_perms) &&
                 add_entry(acl.address(), ACL_OTHER, access.other_perms);
    for (const auto& [user, perms] : access.users) {
        built = built && add_entry(acl.address(), ACL_USER, perms, &user);
        mask |= perms;
    }
    for (const auto& [group, perms] : access.groups) {
        built = built && add_entry(acl.address(), ACL_GROUP, perms, &group);
        mask |= perms;
    }
    if (named_entries(access)) built = built && add_entry(acl.address(), ACL_MASK, mask);
    if (!built) return file_io();
    if (acl_set_fd(fd, acl.get()) == 0) return {};
    if (!lacks_acls(errno)) return file_io();
    // No ACLs here: the mode alone, and the owner's alone when it cannot say who else may read.
    mode_t mode = static_cast<mode_t>(access.owner_perms << 6);
    if (!named_entries(access)) {
        mode |= static_cast<mode_t>((access.group_perms << 3) | access.other_perms);
    }
    if (::fchmod(fd, mode) != 0) return file_io();
    return {};
}

}  // namespace velmir::agent::file
