#include "file/chunk_pipeline.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/base64url.hpp"
#include "base/byte_scan.hpp"
#include "file/chunk_queue.hpp"
#include "file/spliced_bytes.hpp"
#include "file/stack_thread.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "limits.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::command_error_from_code;
using engine_client::CommandError;

constexpr std::size_t kHeadSize = ipc_proto::kChunkBatchRequestHeadSize;

CommandError internal() {
    return command_error_from_code("internal");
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

// What the sending thread sent, for the reply thread to hold the engine's answer to.
struct SentBatch {
    std::uint64_t first_index = 0;
    std::uint8_t count = 0;
    ChunkSpan span;
};

// The head goes into the bytes kept free before the chunks: the buffer itself is the frame's body.
void write_batch_head(const engine_client::EngineFileSession& session,
                      std::span<std::uint8_t> frame, std::uint64_t first_index,
                      std::uint8_t count) {
    std::uint8_t* head = frame.data();
    head[0] = ipc_proto::kChunkBatchMarker;
    head[1] = ipc_proto::kChunkBatchRequestKind;
    std::memcpy(head + 2, session.session_bytes.data(), session.session_bytes.size());
    for (int i = 0; i < 8; ++i) {
        head[18 + i] = static_cast<std::uint8_t>(first_index >> (8 * i));
    }
    head[26] = count;
    head[27] = 0;
}

// Whether a reply's first bytes are a batch reply's head; anything else is the engine's JSON
// answer, a refusal.
bool is_batch_head(std::span<const std::uint8_t> head) {
    return head.size() == ipc_proto::kChunkBatchReplyHeadSize &&
           head[0] == ipc_proto::kChunkBatchMarker && head[1] == ipc_proto::kChunkBatchReplyKind &&
           head[2] >= 1 && head[2] <= ipc_proto::kMaxChunksPerBatch && head[3] <= 1;
}

// A batch reply's head and the size of its outputs held to the batch it answers: its count, the
// outputs' length and "last" exactly on the file's last chunk. The replies carry no index, so
// these are what keeps a reply from being taken for another batch's. Whether the reply holds the
// file's last chunk.
Result<bool, CommandError> check_batch_head(std::span<const std::uint8_t> head, std::size_t outputs,
                                            const ChunkPlan& plan, const SentBatch& sent) {
    const bool holds_last = sent.first_index + sent.count == plan.chunks;
    if (head[2] != sent.count || outputs != sent.span.output || (head[3] == 1) != holds_last) {
        return internal();
    }
    return head[3] == 1;
}

// A reply that is no batch: the engine's refusal gives its code.
CommandError refusal_of(std::span<const std::uint8_t> payload) {
    auto refused = engine_client::parse_engine_reply(payload);
    if (!refused) return refused.error();
    return internal();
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

// `length` bytes of `buffer` placed so that byte `at` of them starts a page: the chunks' bytes
// then go between whole pages of the file and of the buffer, which the kernel copies fastest. The
// buffer grows (the old one wiped) when it has no room for that.
std::span<std::uint8_t> page_aligned_window(SecureBytes& buffer, std::size_t length,
                                            std::size_t at) {
    constexpr std::size_t kPage = 4096;
    if (buffer.size() < length + kPage) buffer = secure_bytes_to_overwrite(length + kPage);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data()) + at;
    const std::size_t lead = (kPage - address % kPage) % kPage;
    return std::span<std::uint8_t>(buffer).subspan(lead, length);
}

// A failure met while a cancel was requested is the cancel's doing: the cancel event ends every
// socket wait, and the socket shut down ends the other thread's.
CommandError outcome_of(const FileJobState& job, CommandError error) {
    return job.cancel.load() ? command_error_from_code("cancelled") : std::move(error);
}

// Per-chunk mode: each chunk read, exchanged, held to the plan and written in turn, all on the
// caller's thread.
Result<void, CommandError> run_chunks(FileJobState& job, engine_client::EngineFileSession& session,
                                      const ChunkPlan& plan, int input, TempOutput& output) {
    SecureBytes buffer;  // each chunk's input; wiped when it goes
    for (std::uint64_t index = 0; index < plan.chunks; ++index) {
        if (job.cancel.load()) return command_error_from_code("cancelled");
        const auto lengths = chunk_span(plan, index, 1);
        if (!lengths || lengths->input > plan.chunk_size + kChunkOverhead) return internal();
        if (buffer.size() < lengths->input) buffer = secure_bytes_to_overwrite(lengths->input);
        const auto chunk = std::span<std::uint8_t>(buffer).first(lengths->input);
        if (auto read = read_exactly(input, chunk); !read) return read.error();
        auto text = chunk_request_text(session.session_id, index, chunk);
        if (!text) return text.error();
        auto reply =
            engine_client::exchange_frame(session.connection, *text, limits::kEngineJsonReply);
        secure_wipe(text->data(), text->capacity());
        if (!reply) return outcome_of(job, reply.error());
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
        if (auto written = write_all_to_file(output, *decoded); !written) return written.error();
        job.done.fetch_add(lengths->plaintext);
    }
    return {};
}

// The end of a batch exchange, whichever of its two threads meets it first. That one's error is
// the outcome; the socket is shut both ways, so that the other thread's send or wait for a reply
// returns at once, and its failure there is only the effect.
class ExchangeHalt {
  public:
    explicit ExchangeHalt(int socket) : socket_(socket) {}

    void stop(CommandError error) {
        std::lock_guard lock(mutex_);
        if (error_) return;
        error_ = std::move(error);
        ::shutdown(socket_, SHUT_RDWR);
    }

    // One thread's part of the exchange: its failure, or anything thrown out of it, ends the
    // whole exchange.
    template <class Part>
    void run(const FileJobState& job, Part&& part) {
        try {
            if (auto done = part(); !done) stop(outcome_of(job, done.error()));
        } catch (...) {
            stop(internal());
        }
    }

    std::optional<CommandError> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    const int socket_;
    std::mutex mutex_;
    std::optional<CommandError> error_;
};

// Batch mode. The caller's thread reads each batch from the input straight behind the frame's
// head and sends it; a thread of its own reads the engine's replies in order, holds each to the
// batch it answers and writes it out. The engine answers the requests of a connection one after
// another and reads the next while its last reply goes out, so one batch waiting behind the one
// it works on keeps it busy; more would only hold memory. Two threads and one buffer each, as the
// work is two streams: a hand-over to further threads cost more than it overlapped.
Result<void, CommandError> run_batches(FileJobState& job, engine_client::EngineFileSession& session,
                                       const ChunkPlan& plan, int input, TempOutput& output) {
    ipc_pipe::EngineConnection& connection = session.connection;
    if (auto fresh = engine_client::refresh_connection(connection); !fresh) return fresh.error();
    const int socket = connection.socket.get();
    const auto timeout = connection.io_timeout;
    ExchangeHalt halt(socket);
    // One sent batch waiting here and the one whose reply is being read: two in flight.
    ChunkQueue<SentBatch> sent(1);
    bool last_seen = false;

    auto reply_body = [&] {
        ipc_pipe::PipeIo io(socket, job.cancel_event(), timeout, timeout);
        // Replies go from the socket to the output through a pipe where the output allows it;
        // otherwise, and for a refusal, through this one buffer. A decryption's replies are
        // plaintext: what one leaves is overwritten by the next, and the buffer is wiped whole
        // when it goes.
        std::optional<SplicePipe> pipe = SplicePipe::open();
        SecureBytes body;
        auto read_replies = [&]() -> Result<void, CommandError> {
            constexpr std::size_t kReplyHead = ipc_proto::kChunkBatchReplyHeadSize;
            while (auto batch = sent.receive()) {
                auto length = io.read_length(limits::kEngineBatchReply);
                if (!length) return pipe_error(ipc_pipe::client_error_of(length.error()));
                std::array<std::uint8_t, kReplyHead> head{};
                const auto head_bytes =
                    std::span<std::uint8_t>(head).first(std::min<std::size_t>(*length, kReplyHead));
                if (auto filled = io.fill(head_bytes); !filled) {
                    return pipe_error(ipc_pipe::client_error_of(filled.error()));
                }
                if (!is_batch_head(head_bytes)) {
                    const auto reply = page_aligned_window(body, *length, 0);
                    std::memcpy(reply.data(), head_bytes.data(), head_bytes.size());
                    if (auto filled = io.fill(reply.subspan(head_bytes.size())); !filled) {
                        return pipe_error(ipc_pipe::client_error_of(filled.error()));
                    }
                    return refusal_of(reply);
                }
                const std::size_t outputs = *length - kReplyHead;
                auto last = check_batch_head(head, outputs, plan, *batch);
                if (!last) return last.error();
                last_seen = *last;
                if (job.cancel.load()) return command_error_from_code("cancelled");
                if (pipe) {
                    auto moved = pipe->socket_to_file(io, output, outputs, body);
                    if (!moved) return moved.error();
                    if (!*moved) pipe.reset();  // this output refuses: buffers from now on
                } else {
                    const auto reply = page_aligned_window(body, outputs, 0);
                    if (auto filled = io.fill(reply); !filled) {
                        return pipe_error(ipc_pipe::client_error_of(filled.error()));
                    }
                    if (auto written = write_all_to_file(output, reply); !written) {
                        return written.error();
                    }
                }
                job.done.fetch_add(batch->span.plaintext);
            }
            return {};
        };
        halt.run(job, read_replies);
        sent.close_receiver();
    };
    StackThread replies;
    if (!replies.start(std::move(reply_body))) return internal();

    ipc_pipe::PipeIo io(socket, job.cancel_event(), timeout, timeout);
    // The frame's length field, the 28 bytes of its head, then the chunks' input bytes.
    constexpr std::size_t kFrameHead = ipc_proto::kFrameLengthSize + kHeadSize;
    // Each batch's input goes from the file to the socket through a pipe where the input allows
    // it, behind its frame head sent alone; otherwise it is read into this buffer straight behind
    // the head and sent with it.
    std::optional<SplicePipe> pipe = SplicePipe::open();
    SecureBytes frame;  // every batch's input; overwritten by the next, wiped when it goes
    auto send_failure = [](const ipc_pipe::PipeIoError& error) {
        return pipe_error(
            ipc_pipe::PipeClientError{ipc_pipe::classify_pipe_error(error), error.os_error});
    };
    auto send_batches = [&]() -> Result<void, CommandError> {
        for (std::uint64_t index = 0; index < plan.chunks;) {
            if (job.cancel.load()) return command_error_from_code("cancelled");
            const auto count = static_cast<std::uint8_t>(
                std::min<std::uint64_t>(ipc_proto::kMaxChunksPerBatch, plan.chunks - index));
            const auto span = chunk_span(plan, index, count);
            if (!span || span->input > ipc_proto::kBatchFrameLimit - kHeadSize) return internal();
            const std::size_t length = kFrameHead + span->input;
            if (pipe) {
                std::array<std::uint8_t, kFrameHead> head{};
                ipc_proto::store_frame_length(
                    head.data(), static_cast<std::uint32_t>(length - ipc_proto::kFrameLengthSize));
                write_batch_head(session, std::span(head).subspan(ipc_proto::kFrameLengthSize),
                                 index, count);
                if (!sent.send(SentBatch{index, count, *span})) return {};  // the replies ended
                if (auto written = io.write_all(head); !written) {
                    return send_failure(written.error());
                }
                auto moved = pipe->file_to_socket(input, io, span->input);
                if (!moved) return moved.error();
                if (!*moved) {
                    pipe.reset();  // this input refuses: buffers from now on
                    const auto bytes = page_aligned_window(frame, span->input, 0);
                    if (auto read = read_exactly(input, bytes); !read) return read.error();
                    if (auto written = io.write_all(bytes); !written) {
                        return send_failure(written.error());
                    }
                }
                index += count;
                continue;
            }
            const auto bytes = page_aligned_window(frame, length, kFrameHead);
            if (auto read = read_exactly(input, bytes.subspan(kFrameHead)); !read) {
                return read.error();
            }
            ipc_proto::store_frame_length(
                bytes.data(), static_cast<std::uint32_t>(length - ipc_proto::kFrameLengthSize));
            write_batch_head(session, bytes.subspan(ipc_proto::kFrameLengthSize), index, count);
            if (!sent.send(SentBatch{index, count, *span})) return {};  // the replies ended
            if (auto written = io.write_all(bytes); !written) return send_failure(written.error());
            index += count;
        }
        return {};
    };
    halt.run(job, send_batches);
    sent.close_sender();
    replies.join();
    if (halt.error()) {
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
            // Room for a whole batch in the socket: the sending thread hands it over in one send
            // and goes back for the next while the engine reads. The system may grant less, which
            // only costs speed.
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
    // Every wait of the session's own exchanges ends at a cancel, and only during the run: the
    // session's close afterwards must still reach the engine.
    struct CancelScope {
        ipc_pipe::EngineConnection& connection;
        ~CancelScope() { connection.cancel_event.reset(); }
    } scope{session.connection};
    session.connection.cancel_event = job.cancel_event();
    Result<void, CommandError> ran{};
    try {
        ran = session.batch ? run_batches(job, session, plan, input.get(), output)
                            : run_chunks(job, session, plan, input.get(), output);
    } catch (...) {
        ran = internal();
    }
    if (!ran) return ran.error();  // `output` leaves nothing behind as it goes
    return ChunkRunOutcome{std::move(input), std::move(output)};
}

}  // namespace velmir::agent::file
