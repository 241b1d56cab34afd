#pragma once
// The engine the pipe server's fuzz targets talk to: one state for the whole run on a temporary
// data folder, a clock that moves a minute and more between inputs (so no input finds the caller
// blocked or its window full because of the ones before), and before each input a fresh file
// session of the agent under a fixed id, so that chunk batches reach the chunk work.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "ipc-proto/chunk_batch.hpp"
#include "key-provider/locked_buffer.hpp"
#include "sessions/file_sessions.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine::fuzz {

inline const CallerKey kAgent{1000, true};

// 16 bytes of 0x01, as a batch names them; a file of one short chunk, so that inputs stay small.
inline constexpr std::uint8_t kSessionByte = 0x01;
inline constexpr std::uint64_t kSessionSize = 700;

inline EngineState& fuzz_engine() {
    static EngineState* state = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "velmir-fuzz-XXXXXX");
        if (::mkdtemp(folder.data()) == nullptr) std::abort();
        EngineSettings settings;
        settings.data_folder = folder;
        auto* made = new EngineState(std::move(settings));
        return made;
    }();
    return *state;
}

// Moves the clock on and puts the fixed session back, for one input.
inline EngineState& engine_for_next_input(FileDirection direction) {
    static SteadyTime now = SteadyTime{} + std::chrono::hours(1000);
    EngineState& state = fuzz_engine();
    now += std::chrono::seconds(61);
    state.monotonic_now = [] { return now; };
    ipc_proto::SessionId id{};
    id.bytes.fill(kSessionByte);
    auto key = key_provider::alloc_locked(32);
    if (!key.ok()) std::abort();
    FileHeaderFields header;
    header.size = kSessionSize;
    const std::lock_guard lock(state.file_sessions.mutex);
    state.file_sessions.sessions.clear();
    state.file_sessions.sessions.insert_or_assign(
        id, FileSession{id, now, now, kAgent, header, std::move(key).value(), 0, direction});
    return state;
}

}  // namespace velmir::engine::fuzz
