/*
 * Plugs a hybrid P-256 and ML-KEM-768 key exchange into OpenSSL as a provider made of static
 * callback tables. OpenSSL enters through hybrid_provider_init, receives the provider table, and
 * through it asks for the TLS group description, the key manager and the KEM. The key manager
 * creates and frees HybridKey objects and moves public shares in and out of them, while the
 * cryptography itself is left to the hybrid_* functions. A KEM context only borrows a key, so an
 * init call must come before encapsulation or decapsulation, and the key must outlive the context.
 */
#include "hybrid_provider.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/prov_ssl.h>

#include <cstring>
#include <new>
#include <span>

#include "hybrid_kem.hpp"

namespace velmir::api_client::detail {
namespace {

// The strength the key reports and the group announces: one figure for both.
constexpr int kSecurityBits = 192;

// ---- key manager ----------------------------------------------------------------------------

HybridKey* new_key() {
    // The caller is C code, which cannot handle a C++ exception, so a failed allocation has to
    // come back as null.
    return new (std::nothrow) HybridKey();
}

void* keymgmt_new(void* /*provider_context*/) {
    return new_key();
}

void keymgmt_free(void* key) {
    delete static_cast<HybridKey*>(key);
}

// Answers 1 only if each requested half is present. A selection with neither key bit set passes
// for any non-null key, even an empty one.
int keymgmt_has(const void* key_data, int selection) {
    const auto* key = static_cast<const HybridKey*>(key_data);
    if (key == nullptr) {
        return 0;
    }
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->has_public) {
        return 0;
    }
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_private()) {
        return 0;
    }
    return 1;
}

// Lives in memory from OPENSSL_zalloc and is released with OPENSSL_free, so no constructor or
// destructor runs. Its members must stay trivial.
struct GenerationContext {
    int selection;
};

// Checks the group name rather than storing it, since this key manager serves one group. A missing
// name is accepted; a different name, or a parameter that is not a UTF-8 string, fails.
int keymgmt_gen_set_params(void* /*generation*/, const OSSL_PARAM params[]) {
    const OSSL_PARAM* group = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
    if (group == nullptr) {
        return 1;
    }
    const char* name = nullptr;
    return OSSL_PARAM_get_utf8_string_ptr(group, &name) == 1 &&
                   std::strcmp(name, kHybridGroupName) == 0
               ? 1
               : 0;
}

const OSSL_PARAM* keymgmt_gen_settable_params(void* /*generation*/, void* /*provider_context*/) {
    static const OSSL_PARAM settable[] = {
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0), OSSL_PARAM_END};
    return settable;
}

void* keymgmt_gen_init(void* /*provider_context*/, int selection, const OSSL_PARAM params[]) {
    auto* generation = static_cast<GenerationContext*>(OPENSSL_zalloc(sizeof(GenerationContext)));
    if (generation == nullptr) {
        return nullptr;
    }
    generation->selection = selection;
    // Parameters given at init go through the same check as later ones. On failure the context is
    // freed here, because the caller gets null and has nothing to clean up.
    if (keymgmt_gen_set_params(generation, params) != 1) {
        OPENSSL_free(generation);
        return nullptr;
    }
    return generation;
}

// Parameter generation (what a server does before it reads the client's share) gives an empty
// key; key generation gives a complete key pair.
void* keymgmt_gen(void* generation_data, OSSL_CALLBACK* /*callback*/, void* /*argument*/) {
    const auto* generation = static_cast<const GenerationContext*>(generation_data);
    HybridKey* key = new_key();
    if (key == nullptr) {
        return nullptr;
    }
    // The KEYPAIR mask covers both the private and the public bit, so either one alone triggers
    // generation of the full pair.
    if ((generation->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0 && !hybrid_generate(*key)) {
        keymgmt_free(key);
        return nullptr;
    }
    return key;
}

void keymgmt_gen_cleanup(void* generation) {
    OPENSSL_free(generation);
}

// Fills in only the parameters that the caller listed, and leaves the rest of the array alone. The
// three numbers come from constants, so they can be read from an empty key too; the encoded public
// key needs has_public.
int keymgmt_get_params(void* key_data, OSSL_PARAM params[]) {
    const auto* key = static_cast<const HybridKey*>(key_data);
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS);
    if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<int>(8 * kHybridClientShareBytes)) != 1) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS);
    if (p != nullptr && OSSL_PARAM_set_int(p, kSecurityBits) != 1) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE);
    if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<int>(kHybridServerShareBytes)) != 1) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    if (p != nullptr) {
        if (!key->has_public || p->data_type != OSSL_PARAM_OCTET_STRING) {
            return 0;
        }
        // The needed length is reported before the buffer is looked at. A caller can therefore
        // pass null data to learn the size, and one with too small a buffer still sees the size
        // along with the failure.
        p->return_size = kHybridClientShareBytes;
        if (p->data != nullptr) {
            if (p->data_size < kHybridClientShareBytes) {
                return 0;
            }
            hybrid_write_public(*key, static_cast<unsigned char*>(p->data));
        }
    }
    return 1;
}

const OSSL_PARAM* keymgmt_gettable_params(void* /*provider_context*/) {
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0), OSSL_PARAM_END};
    return gettable;
}

// Loads the peer's public share into a key, typically the empty one made by parameter generation.
// An array without that parameter is a success that changes nothing.
int keymgmt_set_params(void* key_data, const OSSL_PARAM params[]) {
    auto* key = static_cast<HybridKey*>(key_data);
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    if (p == nullptr) {
        return 1;
    }
    const void* share = nullptr;
    std::size_t length = 0;
    // A key that holds a private half is refused, since replacing its public half would leave two
    // halves that do not belong together.
    if (OSSL_PARAM_get_octet_string_ptr(p, &share, &length) != 1 || key->has_private()) {
        return 0;
    }
    return hybrid_read_public(*key, {static_cast<const std::uint8_t*>(share), length}) ? 1 : 0;
}

const OSSL_PARAM* keymgmt_settable_params(void* /*provider_context*/) {
    static const OSSL_PARAM settable[] = {
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0), OSSL_PARAM_END};
    return settable;
}

// Erases a callback's signature so that it fits a dispatch table. OpenSSL casts it back according
// to the function id beside it, so the compiler cannot catch a mismatch: each callback must have
// exactly the prototype of its id.
template <class F>
void (*as_dispatch(F* function))() {
    return reinterpret_cast<void (*)()>(function);
}

// The entry with id 0 ends the table and has to stay last, because OpenSSL walks the entries until
// it meets it.
const OSSL_DISPATCH kKeymgmtFunctions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, as_dispatch(keymgmt_new)},
    {OSSL_FUNC_KEYMGMT_FREE, as_dispatch(keymgmt_free)},
    {OSSL_FUNC_KEYMGMT_HAS, as_dispatch(keymgmt_has)},
    {OSSL_FUNC_KEYMGMT_GEN_INIT, as_dispatch(keymgmt_gen_init)},
    {OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, as_dispatch(keymgmt_gen_set_params)},
    {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, as_dispatch(keymgmt_gen_settable_params)},
    {OSSL_FUNC_KEYMGMT_GEN, as_dispatch(keymgmt_gen)},
    {OSSL_FUNC_KEYMGMT_GEN_CLEANUP, as_dispatch(keymgmt_gen_cleanup)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, as_dispatch(keymgmt_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, as_dispatch(keymgmt_gettable_params)},
    {OSSL_FUNC_KEYMGMT_SET_PARAMS, as_dispatch(keymgmt_set_params)},
    {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, as_dispatch(keymgmt_settable_params)},
    {0, nullptr}};

// ---- KEM ------------------------------------------------------------------------------------

struct KemContext {
    // Borrowed, not owned: kem_freectx releases the context alone. Null until one of the init
    // calls succeeds.
    const HybridKey* key;
};

void* kem_newctx(void* /*provider_context*/) {
    return OPENSSL_zalloc(sizeof(KemContext));
}

void kem_freectx(void* context) {
    OPENSSL_free(context);
}

// Shared by both init calls. Encapsulation needs the peer's public half and decapsulation our
// private half; a key without the needed half is refused here, so the later steps can rely on it.
int kem_init(void* context, void* key_data, bool needs_private) {
    const auto* key = static_cast<const HybridKey*>(key_data);
    if (context == nullptr || key == nullptr ||
        !(needs_private ? key->has_private() : key->has_public)) {
        return 0;
    }
    static_cast<KemContext*>(context)->key = key;
    return 1;
}

int kem_encapsulate_init(void* context, void* key, const OSSL_PARAM* /*params*/) {
    return kem_init(context, key, false);
}

int kem_decapsulate_init(void* context, void* key, const OSSL_PARAM* /*params*/) {
    return kem_init(context, key, true);
}

// Works in two modes. With a null share it only reports the sizes of both outputs, each through a
// pointer that may itself be null. Otherwise both lengths are in-out: they carry the buffer
// capacities in and the written sizes out. The init call must have succeeded first, because the
// key is dereferenced without a further check.
int kem_encapsulate(void* context, unsigned char* share, std::size_t* share_length,
                    unsigned char* secret, std::size_t* secret_length) {
    if (share == nullptr) {
        if (share_length != nullptr) {
            *share_length = kHybridServerShareBytes;
        }
        if (secret_length != nullptr) {
            *secret_length = kHybridSecretBytes;
        }
        return 1;
    }
    if (share_length == nullptr || secret == nullptr || secret_length == nullptr ||
        *share_length < kHybridServerShareBytes || *secret_length < kHybridSecretBytes ||
        !hybrid_encapsulate(*static_cast<KemContext*>(context)->key, share, secret)) {
        return 0;
    }
    *share_length = kHybridServerShareBytes;
    *secret_length = kHybridSecretBytes;
    return 1;
}

// A null secret asks for the size only, and the share is not looked at in that case. Otherwise
// *secret_length carries the capacity in and the written size out. The share's length is not
// compared here but travels with the pointer into hybrid_decapsulate.
int kem_decapsulate(void* context, unsigned char* secret, std::size_t* secret_length,
                    const unsigned char* share, std::size_t share_length) {
    if (secret_length == nullptr) {
        return 0;
    }
    if (secret == nullptr) {
        *secret_length = kHybridSecretBytes;
        return 1;
    }
    if (*secret_length < kHybridSecretBytes || share == nullptr ||
        !hybrid_decapsulate(*static_cast<KemContext*>(context)->key, {share, share_length},
                            secret)) {
        return 0;
    }
    *secret_length = kHybridSecretBytes;
    return 1;
}

const OSSL_DISPATCH kKemFunctions[] = {
    {OSSL_FUNC_KEM_NEWCTX, as_dispatch(kem_newctx)},
    {OSSL_FUNC_KEM_FREECTX, as_dispatch(kem_freectx)},
    {OSSL_FUNC_KEM_ENCAPSULATE_INIT, as_dispatch(kem_encapsulate_init)},
    {OSSL_FUNC_KEM_ENCAPSULATE, as_dispatch(kem_encapsulate)},
    {OSSL_FUNC_KEM_DECAPSULATE_INIT, as_dispatch(kem_decapsulate_init)},
    {OSSL_FUNC_KEM_DECAPSULATE, as_dispatch(kem_decapsulate)},
    {0, nullptr}};

// ---- the provider ---------------------------------------------------------------------------

constexpr char kProperties[] = "provider=velmir-hybrid-group";

// The key manager and the KEM are registered under the same name and properties, so that one fetch
// name, the group's algorithm name, finds both.
const OSSL_ALGORITHM kKeymgmtAlgorithms[] = {
    {kHybridGroupName, kProperties, kKeymgmtFunctions, "SecP256r1 + ML-KEM-768"},
    {nullptr, nullptr, nullptr, nullptr}};

const OSSL_ALGORITHM kKemAlgorithms[] = {
    {kHybridGroupName, kProperties, kKemFunctions, "SecP256r1 + ML-KEM-768"},
    {nullptr, nullptr, nullptr, nullptr}};

// Clearing no_cache lets OpenSSL keep the answer, which is fine because the tables are static and
// never change. Null means that the operation is not offered.
const OSSL_ALGORITHM* query_operation(void* /*provider_context*/, int operation, int* no_cache) {
    *no_cache = 0;
    switch (operation) {
        case OSSL_OP_KEYMGMT:
            return kKeymgmtAlgorithms;
        case OSSL_OP_KEM:
            return kKemAlgorithms;
        default:
            return nullptr;
    }
}

// Describes the single group to libssl by calling back once. The values are static because an
// OSSL_PARAM holds a pointer to its value, and the static array needs those pointers to stay
// valid. The callback's result is passed on as the result of the query.
int get_capabilities(void* /*provider_context*/, const char* capability, OSSL_CALLBACK* callback,
                     void* argument) {
    if (std::strcmp(capability, "TLS-GROUP") != 0) {
        return 1;
    }
    static unsigned int group_id = kHybridGroupId;
    static unsigned int security_bits = kSecurityBits;
    // The group starts at TLS 1.3. The maximum of 0 below sets no upper limit, and -1 for both
    // DTLS bounds turns the group off for DTLS.
    static int min_tls = TLS1_3_VERSION;
    static int max_tls = 0;
    static int no_dtls = -1;
    static unsigned int is_kem = 1;
    // Must stay equal to kHybridGroupName, since the algorithm tables are registered under that
    // constant. The lengths below leave out the terminator: the array has 18 bytes and the name
    // 17.
    static char name[] = "SecP256r1MLKEM768";
    static const OSSL_PARAM group[] = {
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, name, sizeof name - 1),
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, name, sizeof name - 1),
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, name, sizeof name - 1),
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &group_id),
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &security_bits),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &min_tls),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &max_tls),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &no_dtls),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &no_dtls),
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &is_kem),
        OSSL_PARAM_END};
    return callback(group, argument);
}

void teardown(void* /*provider_context*/) {}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, as_dispatch(query_operation)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, as_dispatch(get_capabilities)},
    {OSSL_FUNC_PROVIDER_TEARDOWN, as_dispatch(teardown)},
    {0, nullptr}};

}  // namespace

// The core's own function table is ignored, because the callbacks use libcrypto directly.
int hybrid_provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* /*in*/,
                         const OSSL_DISPATCH** out, void** provider_context) {
    *out = kProviderFunctions;
    // The provider keeps no state; the handle only gives the context a non-null value.
    *provider_context = const_cast<OSSL_CORE_HANDLE*>(handle);
    return 1;
}

}  // namespace velmir::api_client::detail
