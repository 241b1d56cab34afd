// The client certificate text is what the gateway issued, kept by the engine: PEM from outside.
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client_certificate.hpp"
#include "tls_library_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SSL_CTX* context =
        SSL_CTX_new_ex(velmir::api::detail::tls_library_context(), nullptr, TLS_client_method());
    if (context == nullptr) {
        return 0;
    }
    // Half the input as the PEM text, the rest as the PKCS#8 key.
    const std::size_t split = size / 2;
    (void)velmir::api::detail::use_client_certificate(
        context, std::string_view(reinterpret_cast<const char*>(data), split),
        {data + split, size - split});
    SSL_CTX_free(context);
    return 0;
}
