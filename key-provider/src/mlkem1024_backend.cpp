/*
 * Binds the backend table to PQClean's ML-KEM-1024 functions.
 */
#include "mlkem_backend.hpp"

extern "C" {
#include "ml-kem-1024/clean/kem.h"
}

namespace velmir::key_provider {

const MlKemBackend& mlkem1024_backend() {
    static constexpr MlKemBackend backend{
        PQCLEAN_MLKEM1024_CLEAN_crypto_kem_keypair_derand,
        PQCLEAN_MLKEM1024_CLEAN_crypto_kem_enc_derand,
        PQCLEAN_MLKEM1024_CLEAN_crypto_kem_dec,
    };
    // Buffers are sized by mlkem_sizes, so a disagreement with PQClean's own constant must stop
    // the build.
    static_assert(PQCLEAN_MLKEM1024_CLEAN_CRYPTO_SECRETKEYBYTES ==
                  mlkem_sizes(MlKemSuite::MlKem1024).secret_key);
    return backend;
}

}  // namespace velmir::key_provider
