#include "file/chunk_pipeline.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/base64url.hpp"
#include "base/byte_scan.hpp"
#include "file/chunk_queue.hpp"
#include "file/stack_thread.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "limits.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::command_error_from_code;
using engine_client::CommandError;

constexpr std::size_t kHeadSize = ipc_proto::kChunkBatchRequestHeadSize;
constexpr std::size_t kQueueCapacity = 2;

CommandError internal() {
    return command_error_from_code("internal");
}

std::uint8_t batch_size(const engine_client::EngineFileSession& session) {
    return session.batch ? static_cast<std::uint8_t>(ipc_proto::kMaxChunksPerBatch) : 1;
}

// Reads exactly `bytes.size()` bytes; a short file or a read error is "file_io".
Result<void, CommandError> read_exactly(int fd, std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return file_io_error();
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

// A batch as the reader made it: 28 bytes kept free for the batch frame's head, then the chunks'
// input bytes back to back.
struct ChunkBatch {
    SecureBytes buffer;
    std::uint64_t first_index = 0;
    std::uint8_t count = 0;
};

// A batch's output for the writer: the engine's reply body with its head skipped (batch mode), or
// the decoded chunks (per-chunk mode). The body's buffer goes back to the reply thread once
// written, so only its first `length` bytes are this batch's.
struct ChunkOutput {
    SecureBytes body;
    std::size_t length = 0;
    std::size_t skip = 0;
    std::uint64_t plaintext = 0;

    std::span<const std::uint8_t> bytes() const {
        if (length > body.size() || skip >= length) return {};
        return std::span<const std::uint8_t>(body).subspan(skip, length - skip);
    }
};

// What the pump sent, for the reply thread to hold the engine's answer to.
struct SentBatch {
    std::uint64_t first_index = 0;
    std::uint8_t count = 0;
    ChunkSpan span;
};

// The head goes into the bytes the reader kept free: the buffer itself is the frame's body.
bool write_batch_head(const engine_client::EngineFileSession& session, ChunkBatch& batch) {
    if (batch.count < 1 || batch.count > ipc_proto::kMaxChunksPerBatch ||
        batch.buffer.size() < kHeadSize) {
        return false;
    }
    std::uint8_t* head = batch.buffer.data();
    head[0] = ipc_proto::kChunkBatchMarker;
    head[1] = ipc_proto::kChunkBatchRequestKind;
    std::memcpy(head + 2, session.session_bytes.data(), session.session_bytes.size());
    for (int i = 0; i < 8; ++i) {
        head[18 + i] = static_cast<std::uint8_t>(batch.first_index >> (8 * i));
    }
    head[26] = batch.count;
    head[27] = 0;
    return true;
}

// A batch reply's body held to the batch it answers: its count, each output's length and "last"
// exactly on the file's last chunk. The replies carry no index, so these are what keeps a reply
// from being taken for another batch's. A refusal gives the engine's code. Whether the reply
// holds the file's last chunk.
Result<bool, CommandError> check_batch_reply(std::span<const std::uint8_t> payload,
                                             const ChunkPlan& plan, const SentBatch& sent) {
    const bool batch_head = payload.size() >= ipc_proto::kChunkBatchReplyHeadSize &&
                            payload[0] == ipc_proto::kChunkBatchMarker &&
                            payload[1] == ipc_proto::kChunkBatchReplyKind && payload[2] >= 1 &&
                            payload[2] <= ipc_proto::kMaxChunksPerBatch && payload[3] <= 1;
    if (!batch_head) {
        auto refused = engine_client::parse_engine_reply(payload);
        if (!refused) return refused.error();
        return internal();
    }
    const bool holds_last = sent.first_index + sent.count == plan.chunks;
    if (payload[2] != sent.count ||
        payload.size() - ipc_proto::kChunkBatchReplyHeadSize != sent.span.output ||
        (payload[3] == 1) != holds_last) {
        return internal();
    }
    return payload[3] == 1;
}

CommandError pipe_error(const ipc_pipe::PipeClientError& error) {
    return engine_client::command_error_from_pipe(error);
}

// {"v":1,"id":...,"op":"file_chunk","args":{"session":...,"index":...,"data":...}} in one buffer
// of exactly its size, the data encoded straight into it.
Result<SecureBytes, CommandError> chunk_request_text(std::string_view session_id,
                                                     std::uint64_t index,
                                                     std::span<const std::uint8_t> input) {
    const char* const end = session_id.data() + session_id.size();
    if (find_escape_byte(session_id.data(), end) != end) {
        return command_error_from_code("bad_input");
    }
    const std::string id = engine_client::take_request_id();
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, index);
    const std::string_view number(digits, static_cast<std::size_t>(written.ptr - digits));
    const std::string head =
        R"({"v":1,"id":")" + id + R"(","op":"file_chunk","args":{"session":")" +
        std::string(session_id) + R"(","index":)" + std::string(number) + R"(,"data":")";
    constexpr std::string_view tail = R"("}})";
    const std::size_t encoded = base64url_encoded_length(input.size());
    SecureBytes text(head.size() + encoded + tail.size());
    std::memcpy(text.data(), head.data(), head.size());
    base64url_encode_into(
        input, std::span<char>(reinterpret_cast<char*>(text.data()) + head.size(), encoded));
    std::memcpy(text.data() + head.size() + encoded, tail.data(), tail.size());
    return text;
}

Result<ChunkOutput, CommandError> exchange_chunk_requests(engine_client::EngineFileSession& session,
                                                          const ChunkPlan& plan, ChunkBatch& batch,
                                                          const ChunkSpan& span) {
    ChunkOutput output;
    output.body.reserve(span.output);
    std::size_t at = kHeadSize;
    for (std::uint64_t index = batch.first_index; index < batch.first_index + batch.count;
         ++index) {
        const auto lengths = chunk_span(plan, index, 1);
        if (!lengths || batch.buffer.size() < at || batch.buffer.size() - at < lengths->input) {
            return internal();
        }
        const auto input = std::span<const std::uint8_t>(batch.buffer).subspan(at, lengths->input);
        at += lengths->input;
        auto text = chunk_request_text(session.session_id, index, input);
        if (!text) return text.error();
        auto reply =
            engine_client::exchange_frame(session.connection, *text, limits::kEngineJsonReply);
        secure_wipe(text->data(), text->capacity());
        if (!reply) return reply.error();
        auto result = engine_client::parse_engine_reply(reply->payload());
        reply->release();
        if (!result) return result.error();
        const bool last = result->is_object() && result->contains("last") &&
                          (*result)["last"].is_boolean() && (*result)["last"].get<bool>();
        if (!result->is_object() || !result->contains("data") || !(*result)["data"].is_string()) {
            return internal();
        }
        auto& data = (*result)["data"].get_ref<std::string&>();
        auto decoded = crypto_base64url_decode_secure(data);
        secure_wipe(data.data(), data.capacity());
        // Each chunk is held to what the plan expects, as a batch is: a short or long chunk
        // would shift every later byte of the output, and a "last" anywhere but on the file's
        // last chunk is an engine that lost count.
        if (!decoded || decoded->size() != lengths->output || last != (index + 1 == plan.chunks)) {
            return internal();
        }
        if (last) session.open = false;
        output.body.insert(output.body.end(), decoded->begin(), decoded->end());
    }
    output.length = output.body.size();
    output.plaintext = span.plaintext;
    return output;
}

Result<ChunkOutput, CommandError> exchange_chunk_batch(engine_client::EngineFileSession& session,
                                                       const ChunkPlan& plan, ChunkBatch& batch) {
    if (batch.count == 0 || batch.first_index > UINT64_MAX - batch.count) return internal();
    const auto span = chunk_span(plan, batch.first_index, batch.count);
    if (!span) return internal();
    return exchange_chunk_requests(session, plan, batch, *span);
}

template <class T>
struct StageResult {
    bool finished = false;  // false: the stage ended without a result
    Result<T, CommandError> value = internal();
};

// Per-chunk mode's pump: each chunk exchanged in turn on the caller's thread.
Result<void, CommandError> pump_chunks(FileJobState& job, engine_client::EngineFileSession& session,
                                       const ChunkPlan& plan, ChunkQueue<ChunkBatch>& inputs,
                                       ChunkQueue<SecureBytes>& spare,
                                       ChunkQueue<ChunkOutput>& outputs) {
    while (auto batch = inputs.receive()) {
        if (job.cancel.load()) return command_error_from_code("cancelled");
        auto exchanged = exchange_chunk_batch(session, plan, *batch);
        // Never waits; a buffer with no room there is dropped (and wiped).
        (void)spare.try_send(std::move(batch->buffer));
        batch.reset();
        if (!exchanged) return exchanged.error();
        if (!outputs.send(std::move(exchanged).value())) break;
    }
    return {};
}

// The end of a batch exchange, whichever of its two threads meets it first. That one's error is
// the outcome (none: the writer's own failure is); the socket is shut both ways, so that the
// other thread's send or wait for a reply returns at once, and its failure there is only the
// effect.
class ExchangeHalt {
  public:
    explicit ExchangeHalt(int socket) : socket_(socket) {}

    void stop(std::optional<CommandError> error) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        error_ = std::move(error);
        ::shutdown(socket_, SHUT_RDWR);
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    std::optional<CommandError> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    const int socket_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::optional<CommandError> error_;
};

// Batch mode's pump: each batch is sent as soon as the reader has it, while a thread of its own
// reads the engine's replies in order. The engine answers the requests of a connection one after
// another and reads the next while its last reply goes out, so one batch waiting behind the one
// it works on keeps it busy; more would only hold memory. Reply bodies are read into buffers the
// writer hands back (`reply_spare`).
Result<void, CommandError> pump_batches(FileJobState& job,
                                        engine_client::EngineFileSession& session,
                                        const ChunkPlan& plan, ChunkQueue<ChunkBatch>& inputs,
                                        ChunkQueue<SecureBytes>& spare,
                                        ChunkQueue<ChunkOutput>& outputs,
                                        ChunkQueue<SecureBytes>& reply_spare) {
    ipc_pipe::EngineConnection& connection = session.connection;
    if (auto fresh = engine_client::refresh_connection(connection); !fresh) return fresh.error();
    const int socket = connection.socket.get();
    const auto timeout = connection.io_timeout;
    ExchangeHalt halt(socket);
    // One sent batch waiting here and the one whose reply is being read: two in flight.
    ChunkQueue<SentBatch> sent(1);
    bool last_seen = false;

    auto reply_body = [&] {
        ipc_pipe::PipeIo io(socket, std::nullopt, timeout, timeout);
        auto read_replies = [&]() -> Result<void, CommandError> {
            while (auto batch = sent.receive()) {
                auto length = io.read_length(limits::kEngineBatchReply);
                if (!length) return pipe_error(ipc_pipe::client_error_of(length.error()));
                ChunkOutput output;
                auto reused = reply_spare.try_receive();
                if (reused && reused->size() >= *length) {
                    output.body = std::move(*reused);
                } else {
                    output.body = secure_bytes_to_overwrite(*length);
                }
                output.length = *length;
                const auto body = std::span<std::uint8_t>(output.body).first(*length);
                if (auto filled = io.fill(body); !filled) {
                    return pipe_error(ipc_pipe::client_error_of(filled.error()));
                }
                auto last = check_batch_reply(body, plan, *batch);
                if (!last) return last.error();
                last_seen = *last;
                if (job.cancel.load()) return command_error_from_code("cancelled");
                output.skip = ipc_proto::kChunkBatchReplyHeadSize;
                output.plaintext = batch->span.plaintext;
                if (!outputs.send(std::move(output))) {
                    halt.stop(std::nullopt);
                    return {};
                }
            }
            return {};
        };
        try {
            if (auto done = read_replies(); !done) halt.stop(done.error());
        } catch (...) {
            halt.stop(internal());
        }
        sent.close_receiver();
        outputs.close_sender();
    };
    StackThread replies;
    if (!replies.start(std::move(reply_body))) return internal();

    ipc_pipe::PipeIo io(socket, std::nullopt, timeout, timeout);
    try {
        while (auto batch = inputs.receive()) {
            if (job.cancel.load()) {
                halt.stop(command_error_from_code("cancelled"));
                break;
            }
            const auto span = chunk_span(plan, batch->first_index, batch->count);
            if (!span || !write_batch_head(session, *batch) || batch->buffer.size() > UINT32_MAX) {
                halt.stop(internal());
                break;
            }
            if (!sent.send(SentBatch{batch->first_index, batch->count, *span})) break;
            std::array<std::uint8_t, ipc_proto::kFrameLengthSize> length{};
            ipc_proto::store_frame_length(length.data(),
                                          static_cast<std::uint32_t>(batch->buffer.size()));
            auto written = io.write_all(length);
            if (written) written = io.write_all(batch->buffer);
            if (!written) {
                halt.stop(pipe_error(ipc_pipe::PipeClientError{
                    ipc_pipe::classify_pipe_error(written.error()), written.error().os_error}));
                break;
            }
            // Never waits; a buffer with no room there is dropped (and wiped).
            (void)spare.try_send(std::move(batch->buffer));
        }
    } catch (...) {
        halt.stop(internal());
    }
    sent.close_sender();
    replies.join();
    if (halt.stopped()) {
        // Replies may still be on their way: the socket is never read again.
        connection.socket.reset();
    } else {
        connection.last_used = ipc_pipe::MonotonicClock::now();
    }
    if (last_seen) session.open = false;
    if (auto error = halt.error()) return *error;
    return {};
}

}  // namespace

Result<engine_client::EngineFileSession, CommandError> open_file_session(
    const ipc_pipe::EngineClientConfig& config, std::string session_id, bool engine_offers_batch) {
    auto connection = engine_client::connect_engine(config);
    if (!connection) {
        (void)engine_client::send_file_close_reconnected(config, session_id);
        return connection.error();
    }
    engine_client::EngineFileSession session;
    session.connection = std::move(connection).value();
    session.connection.client_config = &config;
    session.client_config = &config;
    if (engine_offers_batch) {
        auto bytes = crypto_base64url_decode(session_id);
        if (bytes && bytes->size() == session.session_bytes.size()) {
            std::memcpy(session.session_bytes.data(), bytes->data(), bytes->size());
            session.batch = true;
            // Room for a whole batch in the socket: the pump hands it over in one send and goes
            // back for the next while the engine reads. The system may grant less, which only
            // costs speed.
            const int room = static_cast<int>(ipc_proto::kBatchFrameLimit);
            (void)::setsockopt(session.connection.socket.get(), SOL_SOCKET, SO_SNDBUF, &room,
                               sizeof room);
        }
    }
    session.session_id = std::move(session_id);
    session.open = true;
    return session;
}

Result<ChunkRunOutcome, CommandError> run_chunk_threads(FileJobState& job,
                                                        engine_client::EngineFileSession& session,
                                                        const ChunkPlan& plan, UniqueFd input,
                                                        TempOutput output) {
    const std::uint8_t per_batch = batch_size(session);
    ChunkQueue<ChunkBatch> inputs(kQueueCapacity);
    ChunkQueue<ChunkOutput> outputs(kQueueCapacity);
    // Input buffers the pump is done with, back to the reader: a new 4 MiB buffer for every
    // batch cost a mapping, its page faults and a wipe each time. What they held is overwritten
    // by the next read, and each is wiped once when it goes (the queue wipes what it drops).
    ChunkQueue<SecureBytes> spare(kQueueCapacity + 2);
    // Reply bodies the writer is done with, back to the reply thread, for the same reason.
    ChunkQueue<SecureBytes> reply_spare(kQueueCapacity + 2);

    // Each stage's own: the reader's input and the writer's output, until they hand them back.
    UniqueFd fd = std::move(input);
    TempOutput out = std::move(output);

    StageResult<UniqueFd> reader_result;
    auto reader_body = [&] {
        auto read_all = [&]() -> Result<void, CommandError> {
            for (std::uint64_t index = 0; index < plan.chunks;) {
                if (job.cancel.load()) return command_error_from_code("cancelled");
                const auto count = static_cast<std::uint8_t>(
                    std::min<std::uint64_t>(per_batch, plan.chunks - index));
                const auto span = chunk_span(plan, index, count);
                if (!span || span->input > SIZE_MAX - kHeadSize) return internal();
                ChunkBatch batch;
                const std::size_t length = kHeadSize + span->input;
                auto reused = spare.try_receive();
                if (reused && reused->size() >= length) {
                    batch.buffer = std::move(*reused);
                    batch.buffer.resize(length);  // only ever smaller: nothing is filled
                } else {
                    batch.buffer = secure_bytes_to_overwrite(length);
                }
                std::memset(batch.buffer.data(), 0, kHeadSize);
                auto read = read_exactly(fd.get(),
                                         std::span<std::uint8_t>(batch.buffer).subspan(kHeadSize));
                if (!read) return read.error();  // the buffer is wiped as it goes
                batch.first_index = index;
                batch.count = count;
                if (!inputs.send(std::move(batch))) return {};
                index += count;
            }
            return {};
        };
        try {
            auto done = read_all();
            inputs.close_sender();
            if (done) {
                reader_result.value = std::move(fd);
            } else {
                fd.reset();
                reader_result.value = done.error();
            }
            reader_result.finished = true;
        } catch (...) {
            inputs.close_sender();
        }
    };

    StageResult<TempOutput> writer_result;
    auto writer_body = [&] {
        try {
            while (auto item = outputs.receive()) {
                auto written = write_all_to_file(out, item->bytes());
                if (!written) {
                    outputs.close_receiver();
                    out.release();
                    writer_result.value = written.error();
                    writer_result.finished = true;
                    return;
                }
                job.done.fetch_add(item->plaintext);
                // A decryption's outputs are plaintext: wiped before the buffer is reused.
                if (plan.decrypt) secure_wipe(item->body.data(), item->length);
                (void)reply_spare.try_send(std::move(item->body));
            }
            writer_result.value = std::move(out);
            writer_result.finished = true;
        } catch (...) {
            outputs.close_receiver();
        }
    };

    StackThread reader;
    StackThread writer;
    if (!reader.start(std::move(reader_body))) return internal();
    if (!writer.start(std::move(writer_body))) {
        inputs.close_receiver();
        reader.join();
        return internal();
    }

    Result<void, CommandError> pumped{};
    try {
        pumped = session.batch
                     ? pump_batches(job, session, plan, inputs, spare, outputs, reply_spare)
                     : pump_chunks(job, session, plan, inputs, spare, outputs);
    } catch (...) {
        pumped = internal();
    }
    outputs.close_sender();
    inputs.close_receiver();
    spare.close_receiver();
    reader.join();
    writer.join();

    if (!reader_result.finished || !writer_result.finished) return internal();
    if (!pumped) return pumped.error();
    if (!reader_result.value) return reader_result.value.error();
    if (!writer_result.value) return writer_result.value.error();
    return ChunkRunOutcome{std::move(reader_result.value).value(),
                           std::move(writer_result.value).value()};
}

}  // namespace velmir::agent::file
