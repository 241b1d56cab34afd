/*
 * Reports on the crypto layer in use and turns that report into a verdict. The check initialises
 * the library, gathers the version text and the FIPS setting, and passes both on to be made into a
 * status; the verdict is a separate step over a finished status.
 */
#include "engine/crypto_module.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>

#include "device/utf8_text.hpp"

namespace velmir::engine {
namespace {

constexpr std::string_view kValidatedVersion = "3.1.0";
constexpr std::string_view kCertificateName = "CMVP #5298";

// The crypto layer is the loaded libcrypto plus PQClean's ML-KEM, compiled in.
std::string crypto_layer_version() {
    // Asked at run time, so it names the libcrypto that was loaded, not the headers used for the
    // build.
    return std::string("OpenSSL ") + OpenSSL_version(OPENSSL_VERSION_STRING) + " + PQClean ML-KEM";
}

}  // namespace

CryptoModuleStatus crypto_module_status_from(std::string_view raw_version_text, bool fips_mode) {
    CryptoModuleStatus status;
    status.version_text = utf8_lossy(raw_version_text);
    status.fips_mode = fips_mode;
    if (last_word(status.version_text) == kValidatedVersion) {
        status.certificate_name = std::string(kCertificateName);
    }
    return status;
}

CryptoModuleStatus check_crypto_module() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { OPENSSL_init_crypto(0, nullptr); });
    // The null argument selects the default library context; a context created elsewhere is not
    // examined.
    return crypto_module_status_from(crypto_layer_version(),
                                     EVP_default_properties_is_fips_enabled(nullptr) == 1);
}

ModuleVerdict crypto_module_verdict(const CryptoModuleStatus& status, bool development_build) {
    // A validated status wins in either kind of build; the development flag only decides what
    // happens to the rest.
    if (status.validated()) return ModuleVerdict::Validated;
    return development_build ? ModuleVerdict::UnvalidatedDevelopment : ModuleVerdict::Refused;
}

}  // namespace velmir::engine
