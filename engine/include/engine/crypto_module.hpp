#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmir::engine {

// What the loaded crypto layer says about itself.
struct CryptoModuleStatus {
    std::string version_text;  // valid UTF-8
    std::optional<std::string> certificate_name;
    bool fips_mode = false;

    bool validated() const { return fips_mode && certificate_name.has_value(); }
};

// The status of the crypto layer this process runs on. Never fails.
CryptoModuleStatus check_crypto_module();

// The status for a given raw version text and FIPS flag: the text turned into UTF-8 (invalid
// sequences become U+FFFD), and the certificate name present exactly when its last
// whitespace-separated word is "3.1.0".
CryptoModuleStatus crypto_module_status_from(std::string_view raw_version_text, bool fips_mode);

enum class ModuleVerdict {
    Validated,               // run
    UnvalidatedDevelopment,  // development build: warn once and run
    Refused,                 // release build: refuse the command (exit code 4)
};

inline constexpr bool kDevelopmentBuild =
#ifdef VELMIR_DEVELOPMENT_BUILD
    true;
#else
    false;
#endif

// What the engine does with a module status: release builds run only on the validated module.
ModuleVerdict crypto_module_verdict(const CryptoModuleStatus& status,
                                    bool development_build = kDevelopmentBuild);

}  // namespace velmir::engine
