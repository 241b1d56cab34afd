#pragma once
// The commands that run without the pipe server and end at once: status, init, reset --yes,
// config and version. Each gives its report, its failure text and its exit code; the program
// writes them when the command has ended.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/crypto_module.hpp"
#include "engine/engine_settings.hpp"
#include "key-provider/identity.hpp"

namespace velmir::engine_main {

struct CommandOutcome {
    std::uint8_t exit_code = 0;
    std::string output;  // for standard output
    std::string errors;  // for standard error
};

inline constexpr std::uint8_t kExitOk = 0;
inline constexpr std::uint8_t kExitError = 1;
inline constexpr std::uint8_t kExitUsage = 2;
inline constexpr std::uint8_t kExitIdentityDegraded = 3;
inline constexpr std::uint8_t kExitCryptoModule = 4;

enum class IdentityCommand : std::uint8_t { Status, Init, Reset };

// status (changes nothing), init (creates the identity when there is none) or reset --yes
// (replaces it), on the data folder and custody of the settings.
CommandOutcome run_identity_command(IdentityCommand command,
                                    const engine::EngineSettings& settings);

CommandOutcome config_command(const engine::EngineSettings& settings,
                              const std::vector<engine::TrustedKmsKey>& kms_keys);

CommandOutcome version_command(const engine::CryptoModuleStatus& module);

std::string print_status(const key_provider::IdentityStatus& status);
std::string print_config(const engine::EngineSettings& settings,
                         const std::vector<engine::TrustedKmsKey>& kms_keys);

// "error: the stored identity cannot be opened; run: velmir-engine reset --yes" and a line feed.
std::string_view identity_reset_hint();

}  // namespace velmir::engine_main
