#pragma once

#include <openssl/types.h>

namespace velmir::api::detail {

// The engine's own OpenSSL library context: the default provider and the hybrid group provider,
// loaded once for the process. Null when OpenSSL refuses to set it up.
OSSL_LIB_CTX* tls_library_context();

}  // namespace velmir::api::detail
