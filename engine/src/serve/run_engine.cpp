/*
 * Starts the engine, serves until it is stopped and turns a failed start-up step into a
 * StartupError. run_engine takes its steps in a fixed order and returns at the first that fails,
 * among them hardening, identity, gateway, KMS keys, publisher and pipe. Only then does it
 * announce itself and block in serve_pipe. An identity that cannot be opened is logged instead of
 * ending the start, because the reset that mends it needs a serving engine. The build's values
 * come in as a parameter, and this_build gives the compiled-in ones.
 */
#include "engine/run_engine.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/hex.hpp"
#include "built_in_kms_keys.hpp"
#include "engine/crypto_module.hpp"
#include "ipc-pipe/pipe_server.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/identity.hpp"
#include "platform/process_hardening.hpp"
#include "platform/program_location.hpp"
#include "serve/serve_pipe.hpp"
#include "state/trusted_kms_key_list.hpp"

namespace velmir::engine {
namespace {

using key_provider::IdentityOpenState;
using key_provider::KeyProviderError;
using key_provider::KeyProviderErrorKind;

bool cannot_open(const KeyProviderError& error) {
    return error == KeyProviderError(KeyProviderErrorKind::CannotOpen);
}

// An identity that cannot be opened, or one in a folder that fails its permission check, is
// left for a reset from the agent, and a reset needs the engine serving.
bool left_for_reset(const KeyProviderError& error) {
    return cannot_open(error) || error == KeyProviderError(KeyProviderErrorKind::FolderPermissions);
}

// Only read: an absent identity is left to the agent or to `init`, an unusable one is reported
// and left untouched, and the engine serves either way.
Result<void, StartupError> check_identity(const key_provider::IdentityStore& store,
                                          platform::EngineLog& log) {
    auto read = key_provider::read_identity_file(store);
    if (!read) {
        // A read error other than the two a reset can deal with ends the start-up.
        if (!left_for_reset(read.error())) return StartupError::IdentityFolder;
        log_event(log, events::kIdentityCannotBeOpened);
        return {};
    }
    // Opened and Absent both pass without a log line.
    if (read.value().state == IdentityOpenState::Unusable) {
        log_event(log, events::kIdentityCannotBeOpened);
    }
    return {};
}

// The development run opens the identity, or creates it when there is none.
Result<void, StartupError> open_or_create_for_development(const key_provider::IdentityStore& store,
                                                          platform::EngineLog& log) {
    auto first = key_provider::read_identity_file(store);
    if (!first) {
        if (!left_for_reset(first.error())) return StartupError::IdentityFolder;
        log_event(log, events::kIdentityCannotBeOpened);
        return {};
    }
    switch (first.value().state) {
        case IdentityOpenState::Opened:
            return {};
        case IdentityOpenState::Unusable:
            log_event(log, events::kIdentityCannotBeOpened);
            return {};
        case IdentityOpenState::Absent:
            // Only an absent identity goes on to the creation below.
            break;
    }
    // Writes only where no identity is stored; one that appeared meanwhile is taken instead.
    auto made = key_provider::open_or_create_identity(store);
    if (made) {
        log_event(log, events::kIdentityCreatedAtStart);
        return {};
    }
    // Narrower than the test after the first read: a folder that fails its permission check at
    // this point ends the start-up.
    if (!cannot_open(made.error())) return StartupError::IdentityFolder;
    log_event(log, events::kIdentityCannotBeOpened);
    return {};
}

std::optional<std::array<std::uint8_t, 32>> decode_signer_digest(std::string_view hex) {
    std::array<std::uint8_t, 32> digest{};
    // A text that does not decode gives none, so a partly filled digest never leaves this
    // function.
    if (!from_hex_into(hex, digest)) return std::nullopt;
    return digest;
}

}  // namespace

std::string_view startup_error_message(StartupError error) {
    switch (error) {
        case StartupError::Hardening:
            return "the process hardening could not be applied in full";
        case StartupError::IdentityFolder:
            return "the device identity folder cannot be used";
        case StartupError::NoGateway:
            return "no gateway address is set (VELMIR_API_BASE_URL)";
        case StartupError::NoKmsKeys:
            return "this build trusts no KMS key (VELMIR_KMS_TRUSTED_KEYS)";
        case StartupError::NoPublisher:
            return "this build names no publisher for the relay and the agent (VELMIR_PUBLISHER)";
        case StartupError::PipeNameTaken:
            return "the engine's pipe already exists: another engine, or a program pretending to "
                   "be one";
        case StartupError::PipeNotCreated:
            return "the pipe could not be created";
        case StartupError::DevelopmentMode:
            return "the development mode exists in development builds only";
        case StartupError::NotStartedByServiceManager:
            return "not started by the service manager: use \"serve\" in a console";
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
    // warn about a missing case.
    return "the pipe could not be created";
}

EngineEvent startup_failed_event(StartupError error) {
    // One event id serves every start-up failure and the text tells them apart. The messages are
    // string literals, so a view of them stays valid.
    return {events::kStartupFailedId, platform::LogLevel::Error, startup_error_message(error)};
}

EngineBuildValues this_build() {
    return {kBuiltInKmsKeys, VELMIR_PUBLISHER, VELMIR_PUBLISHER_CERT_SHA256, kDevelopmentBuild};
}

Result<void, StartupError> run_engine(const EngineSettings& settings, bool development,
                                      std::shared_ptr<platform::EngineLog> log,
                                      std::shared_ptr<StopSignal> stop,
                                      const std::function<void()>& on_serving,
                                      const EngineBuildValues& build, const EngineRunSeams& seams) {
    std::vector<TrustedKmsKey> kms_keys = parse_trusted_kms_key_list(build.trusted_kms_keys);

    if (!development) {
        // Applied first, then checked, so a measure that is not in force stops the start even when
        // applying it reported success. The check is judged by the kind of build, not by the
        // development argument, which is false here.
        if (!platform::apply_process_hardening() ||
            !platform::check_process_hardening().holds(build.development_build)) {
            return StartupError::Hardening;
        }
    }

    {
        // Declared before the store, which is built on it, so it is destroyed after it. Both end
        // with this block, before the pipe is created.
        const auto custody =
            key_provider::make_custody_provider(settings.data_folder, settings.custody_policy);
        const key_provider::IdentityStore store{
            (std::filesystem::path(settings.data_folder) / key_provider::kIdentityFileName)
                .string(),
            *custody, settings.suite};
        auto checked =
            development ? open_or_create_for_development(store, *log) : check_identity(store, *log);
        if (!checked) return checked.error();
    }

    if (!settings.gateway) return StartupError::NoGateway;
    // Tested before the list is moved into state_settings, since kms_keys cannot be relied on
    // after that.
    if (kms_keys.empty()) return StartupError::NoKmsKeys;

    // The caller's settings are const, so a copy takes the build's keys and the log.
    EngineSettings state_settings = settings;
    state_settings.trusted_kms_keys = std::move(kms_keys);
    state_settings.log = log;
    EngineState state(std::move(state_settings));
    // Replaced while no worker thread exists yet that could read the clock at the same time.
    if (seams.unix_time_now) state.unix_time_now = seams.unix_time_now;

    if (development && !build.development_build) return StartupError::DevelopmentMode;

    const auto digest = decode_signer_digest(build.publisher_cert_sha256);
    // The signer pin below needs the digest, so the engine does not go on with the publisher's
    // name alone.
    if (!digest) return StartupError::NoPublisher;
    const auto folder = platform::own_program_folder();
    // The pipe configuration is built from this folder, so an unknown folder counts as a pipe that
    // could not be created.
    if (!folder) return StartupError::PipeNotCreated;

    auto server = ipc_pipe::create_pipe_server(ipc_pipe::engine_pipe_config(
        *folder, platform::SignerPin{std::string(build.publisher), *digest}));
    if (!server) {
        // Only a taken name has an event and an error of its own; any other cause becomes
        // PipeNotCreated.
        if (server.error() == ipc_pipe::PipeServerError::NameTaken) {
            log_event(*log, events::kPipeNameTaken);
            return StartupError::PipeNameTaken;
        }
        return StartupError::PipeNotCreated;
    }
    // A stop requested during start-up runs this at once, and the workers end as they start.
    stop->add_stop_action(server.value().stop_action());

    // Called once the pipe exists and before the workers start, so it must return for serving to
    // begin.
    on_serving();
    log_event(*log, events::kEngineStarted);
    // Blocks until every worker has ended, which keeps the local server and state alive for the
    // threads that use them.
    serve_pipe(server.value(), state, *stop);
    log_event(*log, events::kEngineStopped);
    return {};
}

}  // namespace velmir::engine
