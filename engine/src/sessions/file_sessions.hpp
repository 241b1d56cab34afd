#pragma once
// Open file sessions: one file key each, in locked memory, turning chunk after chunk of one file
// strictly in order. The table is shared by every pipe worker behind its mutex; every function
// below that takes the table expects the caller to hold `table.mutex`.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "core/caller_key.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/error_code.hpp"
#include "key-provider/locked_buffer.hpp"
#include "sessions/chunks.hpp"
#include "sessions/file_header.hpp"

namespace velmir::engine {

inline constexpr std::size_t kMaxFileSessions = 8;
inline constexpr std::size_t kMaxFileSessionsPerCaller = 2;
inline constexpr std::chrono::seconds kFileSessionIdleLimit{60};
inline constexpr std::chrono::seconds kFileSessionAgeLimit{1800};
// The retry time of a begin refused before any gateway work.
inline constexpr std::uint32_t kFileSessionRetrySeconds = 5;

enum class FileDirection : std::uint8_t { Encrypt = 0, Decrypt = 1 };

struct FileSession {
    ipc_proto::SessionId id;  // 16 random bytes; replies name it by its text (session_id_text)
    SteadyTime created;
    SteadyTime last_used;
    CallerKey owner;
    FileHeaderFields header;
    key_provider::LockedBuffer file_key;  // wiped when the session leaves the table
    std::uint64_t next_index = 0;
    FileDirection direction = FileDirection::Encrypt;

    std::uint64_t chunk_count() const { return file_chunk_count(header.size); }
};

// Session ids are drawn at random: their first eight bytes spread them as well as any hash.
struct SessionIdHash {
    std::size_t operator()(const ipc_proto::SessionId& id) const noexcept {
        std::uint64_t spread = 0;
        std::memcpy(&spread, id.bytes.data(), sizeof spread);
        return static_cast<std::size_t>(spread);
    }
};

class FileSessionTable {
  public:
    std::mutex mutex;
    std::unordered_map<ipc_proto::SessionId, FileSession, SessionIdHash> sessions;
};

// What one chunk gives: the sealed chunk (nonce, ciphertext, tag) or the plaintext, and whether
// it was the file's last (the session has then ended).
struct FileChunkOutput {
    SecureBytes data;
    bool last = false;
};

// The expected output length of the session's chunk `index` (L + 28 when encrypting, L when
// decrypting), for callers that place outputs in a buffer of their own.
std::optional<std::size_t> file_chunk_output_length(const FileSession& session,
                                                    std::uint64_t index);

// Removes every session idle for 60 s or more, or 1,800 s old or more; an instant later than
// `now` counts as not elapsed.
void expire_file_sessions(FileSessionTable& table, SteadyTime now);

// The pre-check of a begin: rate_limited (retry 5 s) when the table holds 8 sessions, or 2 of
// this caller, after expiry.
velmir::Result<void, ipc_proto::ErrorCode> check_file_session_capacity(FileSessionTable& table,
                                                                       const CallerKey& owner,
                                                                       SteadyTime now);

// Inserts a new session and gives its id; rate_limited (no retry time) when the limits are
// reached after expiry, internal when the random source fails. The key is released on failure.
velmir::Result<ipc_proto::SessionId, ipc_proto::ErrorCode> create_file_session(
    FileSessionTable& table, const CallerKey& owner, FileDirection direction,
    const FileHeaderFields& header, key_provider::LockedBuffer file_key, SteadyTime now);

// One chunk of a session: bad_request for a missing or foreign session (left as it was); past
// the owner check every failure ends the session.
velmir::Result<FileChunkOutput, ipc_proto::ErrorCode> process_file_chunk(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::SessionId& session_id,
    std::uint64_t index, std::span<const std::uint8_t> input, SteadyTime now);

// The same, writing the output into `out`, which must be exactly file_chunk_output_length
// bytes long; gives the last flag. A failure wipes `out`.
velmir::Result<bool, ipc_proto::ErrorCode> process_file_chunk_into(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::SessionId& session_id,
    std::uint64_t index, std::span<const std::uint8_t> input, std::span<std::uint8_t> out,
    SteadyTime now);

// The session's chunks first_index, first_index + 1, ... (one per input), each written into its
// output, which must be exactly file_chunk_output_length bytes long; gives the last flag. The
// chunks run side by side on the chunk pool, the table held all the while: no other request sees
// the session between two of them. bad_request for a missing or foreign session (left as it
// was); past the owner check any failure ends the session and wipes every output, and the first
// failing chunk's code is the result.
velmir::Result<bool, ipc_proto::ErrorCode> process_file_chunks_into(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::SessionId& session_id,
    std::uint64_t first_index, std::span<const std::span<const std::uint8_t>> inputs,
    std::span<const std::span<std::uint8_t>> outputs, SteadyTime now);

// The session checks of a batch: every index below the chunk count, the first index the
// session's next one, and the inputs exactly the chunks' lengths (sealed when decrypting). None
// when any fails; else the inputs, one slice per chunk.
std::optional<ChunkSlices> check_chunk_batch(const ipc_proto::ChunkBatchRequest& batch,
                                             const FileSession& session);

// Ends the caller's own session; a missing or foreign id changes nothing.
void close_file_session(FileSessionTable& table, const CallerKey& caller,
                        const ipc_proto::SessionId& session_id);

// Takes the session out of the table; its key is wiped once the caller's copy is released.
std::optional<FileSession> take_file_session(FileSessionTable& table,
                                             const ipc_proto::SessionId& session_id);

}  // namespace velmir::engine
