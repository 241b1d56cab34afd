#include "tls_library_context.hpp"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "hybrid_provider.hpp"

namespace velmir::api::detail {
namespace {

OSSL_LIB_CTX* make_context() {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) {
        return nullptr;
    }
    if (OSSL_PROVIDER_add_builtin(context, kHybridProviderName, hybrid_provider_init) != 1 ||
        OSSL_PROVIDER_load(context, "default") == nullptr ||
        OSSL_PROVIDER_load(context, kHybridProviderName) == nullptr) {
        OSSL_LIB_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace

OSSL_LIB_CTX* tls_library_context() {
    // Lives as long as the process: connections of every thread share it.
    static OSSL_LIB_CTX* const context = make_context();
    return context;
}

}  // namespace velmir::api::detail
