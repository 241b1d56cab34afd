/*
 * Keeps the open file encryptions and decryptions in a table its callers pass in, and takes each
 * file through its chunks strictly in order. A single chunk goes through admit_chunk,
 * transform_chunk and advance; a batch admits all its chunks first, moving the index on as it
 * goes, and then transforms them side by side on the chunk pool. Once a chunk is admitted, a
 * failure wipes the output and ends the session, so the file has to be started again. Nothing here
 * locks the table, so calls that change it must not overlap.
 */
#include "sessions/file_sessions.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/aes_gcm.hpp"
#include "base/random.hpp"
#include "core/error_mapping.hpp"
#include "sessions/chunk_pool.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

// A `now` before `since` counts as no time passed. Otherwise the time is cut to whole seconds, so
// with a limit of 60 s, 59.9 s has not elapsed and 60.0 s has.
bool elapsed(SteadyTime since, SteadyTime now, std::chrono::seconds limit) {
    if (since > now) {
        return false;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= limit;
}

struct SessionCounts {
    std::size_t all = 0;
    std::size_t owner = 0;
};

// Walks the whole table and counts expired sessions too, so callers run expire_file_sessions
// first; otherwise dead sessions would take up places.
SessionCounts count_sessions(const FileSessionTable& table, const CallerKey& owner) {
    SessionCounts counts{table.sessions.size(), 0};
    for (const auto& [id, session] : table.sessions) {
        if (session.owner == owner) {
            ++counts.owner;
        }
    }
    return counts;
}

// Asked before a session is added, hence >=: a table one below the limit still takes one more.
bool at_capacity(const SessionCounts& counts) {
    return counts.all >= kMaxFileSessions || counts.owner >= kMaxFileSessionsPerCaller;
}

// The chunk's work once the session and its index passed: seal or open into `out`.
velmir::Result<void, ErrorCode> transform_chunk(FileDirection direction,
                                                const key_provider::LockedBuffer& key,
                                                std::uint64_t index, bool last,
                                                std::span<const std::uint8_t> input,
                                                std::span<std::uint8_t> out) {
    const auto aad = build_chunk_aad(index, last);
    // Straight into the caller's buffer: a chunk batch's outputs lie in its reply frame.
    if (direction == FileDirection::Encrypt) {
        auto sealed = aes_gcm_seal_into(key.locked_secret_bytes(), aad, input, out);
        if (!sealed) {
            return to_error_code(sealed.error());
        }
        return {};
    }
    // admit_chunk has checked that the input is 28 bytes longer than `out`, so these cuts stay in
    // bounds. For 100 plaintext bytes the input is 128: nonce 0 to 11, ciphertext 12 to 111, tag
    // 112 to 127. An empty file's chunk has no ciphertext, but its tag is still checked.
    const auto nonce = input.first(kAesGcmNonceSize);
    const auto tag = input.last(kAesGcmTagSize);
    const auto ciphertext = input.subspan(kAesGcmNonceSize, out.size());
    auto opened = aes_gcm_open_into(key.locked_secret_bytes(), nonce, aad, ciphertext, tag, out);
    if (!opened) {
        return to_error_code(opened.error());
    }
    return {};
}

// A session found and owned by the caller, with the chunk's index and length checked.
struct AdmittedChunk {
    // Valid only until the session is erased; `last` and `output_length` are copies and can be
    // read after that.
    decltype(FileSessionTable::sessions)::iterator session;
    bool last = false;
    std::size_t output_length = 0;
};

velmir::Result<AdmittedChunk, ErrorCode> admit_chunk(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::SessionId& session_id,
    std::uint64_t index, std::span<const std::uint8_t> input, SteadyTime now) {
    expire_file_sessions(table, now);
    const auto found = table.sessions.find(session_id);
    // An unknown id and another caller's session get the same answer, and the other caller's
    // session is left as it was.
    if (found == table.sessions.end() || !(found->second.owner == caller)) {
        return ErrorCode::bad_request;
    }
    // From here on every failure ends the session.
    const FileSession& session = found->second;
    const std::uint64_t chunks = session.chunk_count();
    // A copy, because it is read again after the erase below, when `session` no longer refers to
    // anything.
    const bool encrypting = session.direction == FileDirection::Encrypt;
    // Only the very next index is taken: a repeated or skipped chunk ends the session.
    if (index != session.next_index || index >= chunks) {
        table.sessions.erase(found);
        return ErrorCode::bad_request;
    }
    // Encrypting takes plaintext in, decrypting takes sealed chunks. For a file of 600,000 bytes,
    // chunk 1 must be 75,712 bytes when encrypting and 75,740 when decrypting.
    if (input.size() != chunk_length(session.header.size, index, !encrypting)) {
        table.sessions.erase(found);
        // A sealed chunk of another length is a damaged file.
        return encrypting ? ErrorCode::bad_request : ErrorCode::bad_token;
    }
    // The flag is the reverse of the input's: what comes in plain goes out sealed, and the other
    // way round.
    const auto output = chunk_length(session.header.size, index, encrypting);
    return AdmittedChunk{found, index + 1 == chunks, static_cast<std::size_t>(output)};
}

// The session's state after a chunk that worked: ended after the last, else one index on.
void advance(FileSessionTable& table, const AdmittedChunk& chunk, SteadyTime now) {
    if (chunk.last) {
        table.sessions.erase(chunk.session);
        return;
    }
    // Only a chunk that worked restarts the idle time; `created` stays, so the age limit runs on
    // regardless.
    chunk.session->second.next_index += 1;
    chunk.session->second.last_used = now;
}

}  // namespace

std::optional<std::size_t> file_chunk_output_length(const FileSession& session,
                                                    std::uint64_t index) {
    // Without this test an index past the end would give a length of 0 or 28 instead of none.
    if (index >= session.chunk_count()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(
        chunk_length(session.header.size, index, session.direction == FileDirection::Encrypt));
}

void expire_file_sessions(FileSessionTable& table, SteadyTime now) {
    // Either limit is enough, so a session in steady use still ends at the age limit.
    std::erase_if(table.sessions, [now](const auto& entry) {
        const FileSession& session = entry.second;
        return elapsed(session.last_used, now, kFileSessionIdleLimit) ||
               elapsed(session.created, now, kFileSessionAgeLimit);
    });
}

velmir::Result<void, ErrorCode> check_file_session_capacity(FileSessionTable& table,
                                                            const CallerKey& owner,
                                                            SteadyTime now) {
    // Reserves nothing: a pass here only tells that there is room now, and create_file_session
    // asks again.
    expire_file_sessions(table, now);
    if (at_capacity(count_sessions(table, owner))) {
        return ErrorCode::rate_limited;
    }
    return {};
}

velmir::Result<ipc_proto::SessionId, ErrorCode> create_file_session(
    FileSessionTable& table, const CallerKey& owner, FileDirection direction,
    const FileHeaderFields& header, key_provider::LockedBuffer file_key, SteadyTime now) {
    expire_file_sessions(table, now);
    if (at_capacity(count_sessions(table, owner))) {
        return ErrorCode::rate_limited;  // the key is released with `file_key`
    }
    ipc_proto::SessionId id{};
    if (!fill_random(id.bytes)) {
        return ErrorCode::internal;
    }
    // Starts at chunk 0 with both of its times at `now`, and owns the file key from here on.
    FileSession session{id, now, now, owner, header, std::move(file_key), 0, direction};
    table.sessions.insert_or_assign(id, std::move(session));
    return id;
}

velmir::Result<FileChunkOutput, ErrorCode> process_file_chunk(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::SessionId& session_id,
    std::uint64_t index, std::span<const std::uint8_t> input, SteadyTime now) {
    auto admitted = admit_chunk(table, caller, session_id, index, input, now);
    if (!admitted) {
        return admitted.error();
    }
    FileChunkOutput output{secure_bytes_to_overwrite(admitted->output_length), admitted->last};
    if (auto done =
            transform_chunk(admitted->session->second.direction, admitted->session->second.file_key,
                            index, admitted->last, input, output.data);
        !done) {
        // The session goes with the failed chunk, so the same index cannot be tried again.
        secure_wipe(output.data);
        table.sessions.erase(admitted->session);
        return done.error();
    }
    advance(table, *admitted, now);
    return output;
}

velmir::Result<bool, ErrorCode> process_file_chunk_into(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::SessionId& session_id,
    std::uint64_t index, std::span<const std::uint8_t> input, std::span<std::uint8_t> out,
    SteadyTime now) {
    auto admitted = admit_chunk(table, caller, session_id, index, input, now);
    if (!admitted) {
        // `out` is the caller's memory and outlives this call, so each failure path wipes it, even
        // where nothing was written yet.
        secure_wipe(out);
        return admitted.error();
    }
    // Stays `internal` when `out` has the wrong size, so that case skips the transform and takes
    // the same failure path as a chunk that did not work.
    velmir::Result<void, ErrorCode> done = ErrorCode::internal;
    if (out.size() == admitted->output_length) {
        const FileSession& session = admitted->session->second;
        done =
            transform_chunk(session.direction, session.file_key, index, admitted->last, input, out);
    }
    if (!done) {
        secure_wipe(out);
        table.sessions.erase(admitted->session);
        return done.error();
    }
    advance(table, *admitted, now);
    // Read from the admitted chunk, not the session, which advance may just have erased.
    return admitted->last;
}

velmir::Result<bool, ErrorCode> process_file_chunks_into(
    FileSessionTable& table, const CallerKey& caller, const ipc_proto::SessionId& session_id,
    std::uint64_t first_index, std::span<const std::span<const std::uint8_t>> inputs,
    std::span<const std::span<std::uint8_t>> outputs, SteadyTime now) {
    const auto wipe_outputs = [&outputs] {
        for (const auto out : outputs) secure_wipe(out);
    };
    const std::size_t count = inputs.size();
    // Also keeps the fixed arrays below within bounds. No session has been looked up yet, so a
    // refusal here leaves it open.
    if (count == 0 || count > ipc_proto::kMaxChunksPerBatch || outputs.size() != count) {
        wipe_outputs();
        return ErrorCode::internal;
    }
    // Every chunk is admitted, in order, before any runs: an index or length that does not fit
    // ends the session before a byte is turned.
    std::array<AdmittedChunk, ipc_proto::kMaxChunksPerBatch> admitted{};
    for (std::size_t i = 0; i < count; ++i) {
        auto chunk = admit_chunk(table, caller, session_id, first_index + i, inputs[i], now);
        // Where the session was the caller's, admit_chunk has already ended it, so only the
        // outputs are left to wipe.
        if (!chunk) {
            wipe_outputs();
            return chunk.error();
        }
        admitted[i] = *chunk;
        if (outputs[i].size() != chunk->output_length) {
            wipe_outputs();
            table.sessions.erase(chunk->session);
            return ErrorCode::internal;
        }
        // The file's last chunk must also be the batch's last. With a file of 3 chunks and a batch
        // of 4 from index 0, i = 2 is the last chunk but i + 1 is 3, not 4, so the batch is
        // refused.
        if (chunk->last && i + 1 != count) {
            wipe_outputs();
            table.sessions.erase(chunk->session);
            return ErrorCode::bad_request;
        }
        // Taken: the next chunk's admission expects the index after this one.
        chunk->session->second.next_index += 1;
    }
    // Every admission looked up the same id, so all the entries point to this one session. With
    // one `now` for the whole batch it cannot expire between two chunks.
    const auto session = admitted[0].session;
    // One slot for each chunk: the threads write only their own, so no lock is needed.
    std::array<std::optional<ErrorCode>, ipc_proto::kMaxChunksPerBatch> failures{};
    // The threads only read the session here, and run returns after the last of them is done, so
    // the captured references stay valid.
    chunk_pool().run(count, [&](std::size_t i) {
        auto done = transform_chunk(session->second.direction, session->second.file_key,
                                    first_index + i, admitted[i].last, inputs[i], outputs[i]);
        if (!done) failures[i] = done.error();
    });
    // Reports the failure with the lowest index, whichever thread met one first. The outputs of
    // chunks that worked are wiped too: a batch gives all its chunks or none.
    for (std::size_t i = 0; i < count; ++i) {
        if (failures[i]) {
            wipe_outputs();
            table.sessions.erase(session);
            return *failures[i];
        }
    }
    const bool last = admitted[count - 1].last;
    // advance is not used here, as admission already moved next_index past the batch; calling it
    // would skip a chunk.
    if (last) {
        table.sessions.erase(session);
    } else {
        session->second.last_used = now;
    }
    return last;
}

std::optional<ChunkSlices> check_chunk_batch(const ipc_proto::ChunkBatchRequest& batch,
                                             const FileSession& session) {
    // The untrusted first index is never added to: "first + count - 1 < C" is asked as
    // "first < C and count <= C - first", which cannot wrap.
    const std::uint64_t chunks = session.chunk_count();
    // With 10 chunks, a first index of 8 and a count of 3, 3 > 10 - 8 refuses the batch. A count
    // of 0 passes here and is refused by split_chunks. The session is not touched either way.
    if (batch.first_index >= chunks || batch.count > chunks - batch.first_index ||
        batch.first_index != session.next_index) {
        return std::nullopt;
    }
    return split_chunks(batch.inputs, session.header.size, batch.first_index, batch.count,
                        session.direction == FileDirection::Decrypt);
}

void close_file_session(FileSessionTable& table, const CallerKey& caller,
                        const ipc_proto::SessionId& session_id) {
    // An id that is unknown, already ended or another caller's is passed over silently, so closing
    // twice does no harm.
    const auto found = table.sessions.find(session_id);
    if (found != table.sessions.end() && found->second.owner == caller) {
        table.sessions.erase(found);
    }
}

std::optional<FileSession> take_file_session(FileSessionTable& table,
                                             const ipc_proto::SessionId& session_id) {
    const auto found = table.sessions.find(session_id);
    if (found == table.sessions.end()) {
        return std::nullopt;
    }
    // Moved out before the erase, which would destroy the key with the entry. The lookup goes by
    // id alone, without owner or time limits; afterwards the caller holds the session and the
    // table no longer finds it.
    FileSession session = std::move(found->second);
    table.sessions.erase(found);
    return session;
}

}  // namespace velmir::engine
