#pragma once

#include <openssl/core.h>

// An OpenSSL provider that adds the hybrid TLS 1.3 key exchange group SecP256r1MLKEM768 (code
// point 0x11EB): a key manager and a KEM under the group's name, and the group announced through
// the TLS-GROUP capability, so that libssl offers it and runs it as a KEM group.
namespace velmir::api_client::detail {

inline constexpr char kHybridProviderName[] = "velmir-hybrid-group";
inline constexpr char kHybridGroupName[] = "SecP256r1MLKEM768";
inline constexpr unsigned int kHybridGroupId = 0x11EB;

int hybrid_provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                         const OSSL_DISPATCH** out, void** provider_context);

}  // namespace velmir::api_client::detail
