#pragma once
// Custody by the account's OS key store (kind OsStore).

#include <memory>

#include "key-provider/custody.hpp"
#include "platform/os_key_store.hpp"

namespace velmir::keys {

std::unique_ptr<CustodyProvider> make_os_store_custody(std::unique_ptr<platform::OsKeyStore> store);

}  // namespace velmir::keys
