#pragma once
// Sets a POSIX ACL from its text form, for tests that widen a folder's access.

#include <sys/acl.h>

#include <string>

namespace velmir::test {

inline bool set_acl(const std::string& path, const char* text, acl_type_t type) {
    acl_t acl = acl_from_text(text);
    if (acl == nullptr) {
        return false;
    }
    const bool ok = acl_set_file(path.c_str(), type, acl) == 0;
    acl_free(acl);
    return ok;
}

}  // namespace velmir::test
