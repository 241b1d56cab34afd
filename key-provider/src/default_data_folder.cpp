/*
 * Names one fixed absolute path as the default data folder.
 */
#include "key-provider/data_folder.hpp"

namespace velmir::key_provider {

KeyResult<std::string> default_data_folder() {
    return std::string("/var/lib/velmir/identity");
}

}  // namespace velmir::key_provider
