#include "file/chunk_pipeline.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "base/base64url.hpp"
#include "base/byte_scan.hpp"
#include "file/chunk_queue.hpp"
#include "file/stack_thread.hpp"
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

Result<ChunkOutput, CommandError> exchange_batch_frame(engine_client::EngineFileSession& session,
                                                       const ChunkPlan& plan, ChunkBatch& batch,
                                                       const ChunkSpan& span) {
    if (batch.count < 1 || batch.count > ipc_proto::kMaxChunksPerBatch ||
        batch.buffer.size() < kHeadSize) {
        return internal();
    }
    // The head goes into the bytes the reader kept free: the buffer itself is the frame.
    std::uint8_t* head = batch.buffer.data();
    head[0] = ipc_proto::kChunkBatchMarker;
    head[1] = ipc_proto::kChunkBatchRequestKind;
    std::memcpy(head + 2, session.session_bytes.data(), session.session_bytes.size());
    for (int i = 0; i < 8; ++i) {
        head[18 + i] = static_cast<std::uint8_t>(batch.first_index >> (8 * i));
    }
    head[26] = batch.count;
    head[27] = 0;
    auto reply =
        engine_client::exchange_frame(session.connection, batch.buffer, limits::kEngineBatchReply);
    if (!reply) return reply.error();
    const auto payload = reply->payload();
    const bool batch_head = payload.size() >= ipc_proto::kChunkBatchReplyHeadSize &&
                            payload[0] == ipc_proto::kChunkBatchMarker &&
                            payload[1] == ipc_proto::kChunkBatchReplyKind && payload[2] >= 1 &&
                            payload[2] <= ipc_proto::kMaxChunksPerBatch && payload[3] <= 1;
    if (!batch_head) {
        auto refused = engine_client::parse_engine_reply(payload);
        if (!refused) return refused.error();
        return internal();
    }
    const bool holds_last = batch.first_index + batch.count == plan.chunks;
    if (payload[2] != batch.count ||
        payload.size() - ipc_proto::kChunkBatchReplyHeadSize != span.output ||
        (payload[3] == 1) != holds_last) {
        return internal();
    }
    if (payload[3] == 1) session.open = false;
    ChunkOutput output;
    output.skip = ipc_proto::kChunkBatchReplyHeadSize;
    output.frame = std::move(reply).value();
    output.plaintext = span.plaintext;
    return output;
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
    output.decoded.reserve(span.output);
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
        output.decoded.insert(output.decoded.end(), decoded->begin(), decoded->end());
    }
    output.plaintext = span.plaintext;
    return output;
}

template <class T>
struct StageResult {
    bool finished = false;  // false: the stage ended without a result
    Result<T, CommandError> value = internal();
};

}  // namespace

std::span<const std::uint8_t> ChunkOutput::bytes() const {
    const std::span<const std::uint8_t> all =
        frame.size() != 0 ? frame.payload() : std::span<const std::uint8_t>(decoded);
    return skip >= all.size() ? std::span<const std::uint8_t>{} : all.subspan(skip);
}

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
        }
    }
    session.session_id = std::move(session_id);
    session.open = true;
    return session;
}

Result<ChunkOutput, CommandError> exchange_chunk_batch(engine_client::EngineFileSession& session,
                                                       const ChunkPlan& plan, ChunkBatch& batch) {
    if (batch.count == 0 || batch.first_index > UINT64_MAX - batch.count) return internal();
    const auto span = chunk_span(plan, batch.first_index, batch.count);
    if (!span) return internal();
    return session.batch ? exchange_batch_frame(session, plan, batch, *span)
                         : exchange_chunk_requests(session, plan, batch, *span);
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

    // The pump.
    Result<void, CommandError> pumped{};
    try {
        while (auto batch = inputs.receive()) {
            if (job.cancel.load()) {
                pumped = command_error_from_code("cancelled");
                break;
            }
            auto exchanged = exchange_chunk_batch(session, plan, *batch);
            // Never waits; a buffer with no room there is dropped (and wiped).
            (void)spare.try_send(std::move(batch->buffer));
            batch.reset();
            if (!exchanged) {
                pumped = exchanged.error();
                break;
            }
            if (!outputs.send(std::move(exchanged).value())) break;
        }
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
