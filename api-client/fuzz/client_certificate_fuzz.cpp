// The client certificate text is what the gateway issued, kept by the engine: PEM from outside.
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway_client_detail.hpp"

// The first two bytes give the PEM text's length (little-endian); the PKCS#8 key follows the
// text. So a matching certificate and key can be given as a seed and mutated apart.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    SSL_CTX* context = SSL_CTX_new_ex(velmir::api_client::detail::tls_library_context(), nullptr,
                                      TLS_client_method());
    if (context == nullptr) {
        return 0;
    }
    const std::size_t stated = static_cast<std::size_t>(data[0]) | std::size_t{data[1]} << 8;
    const std::size_t pem_length = std::min(stated, size - 2);
    const std::uint8_t* pem = data + 2;
    (void)velmir::api_client::detail::use_client_certificate(
        context, std::string_view(reinterpret_cast<const char*>(pem), pem_length),
        {pem + pem_length, size - 2 - pem_length});
    SSL_CTX_free(context);
    return 0;
}
