#include "file/chunk_pipeline.hpp"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/base64url.hpp"
#include "base/whole_io.hpp"
#include "engine_client/ids.hpp"
#include "engine_client/request_text.hpp"
#include "file/chunk_queue.hpp"
#include "file/spliced_bytes.hpp"
#include "file/stack_thread.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/reply_read.hpp"
#include "limits.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;

constexpr std::size_t kHeadSize = ipc_proto::kChunkBatchRequestHeadSize;

CommandError internal() {
    return command_error(ipc_proto::ErrorCode::internal);
}

// Reads exactly `bytes.size()` bytes; a short file or a read error is "file_io".
Result<void, CommandError> read_exactly(int fd, std::span<std::uint8_t> bytes) {
    if (!read_exact(fd, bytes)) return file_io_error();
    return {};
}

// What the sending thread sent, for the reply thread to hold the engine's answer to.
struct SentBatch {
    std::uint64_t first_index = 0;
    std::uint8_t count = 0;
    ChunkSpan span;
};

// A batch reply's head and the size of its outputs held to the batch it answers: its count, the
// outputs' length and "last" exactly on the file's last chunk. The replies carry no index, so
// these are what keeps a reply from being taken for another batch's. Whether the reply holds the
// file's last chunk.
Result<bool, CommandError> check_batch_head(const ipc_proto::ChunkBatchReplyHead& head,
                                            std::size_t outputs, const ChunkPlan& plan,
                                            const SentBatch& sent) {
    const bool holds_last = sent.first_index + sent.count == plan.chunks;
    if (head.count != sent.count || outputs != sent.span.output || head.last != holds_last) {
        return internal();
    }
    return head.last;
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
    return job.cancel.load() ? command_error(AgentErrorCode::cancelled) : std::move(error);
}

// Per-chunk mode: each chunk read, exchanged, held to the plan and written in turn, all on the
// caller's thread.
Result<void, CommandError> run_chunks(FileJobState& job, engine_client::EngineFileSession& session,
                                      const ChunkPlan& plan, int input, TempOutput& output) {
    SecureBytes buffer;  // each chunk's input; wiped when it goes
    for (std::uint64_t index = 0; index < plan.chunks; ++index) {
        if (job.cancel.load()) return command_error(AgentErrorCode::cancelled);
        const auto lengths = chunk_span(plan, index, 1);
        if (!lengths || lengths->input > plan.chunk_size + kChunkOverhead) return internal();
        if (buffer.size() < lengths->input) buffer = secure_bytes_to_overwrite(lengths->input);
        const auto chunk = std::span<std::uint8_t>(buffer).first(lengths->input);
        if (auto read = read_exactly(input, chunk); !read) return read.error();
        auto text = engine_client::write_chunk_request_text(engine_client::take_request_id(),
                                                            session.session_id, index, chunk);
        if (!text) return text.error();
        auto reply =
            engine_client::exchange_frame(session.connection, *text, limits::kEngineJsonReply);
        secure_wipe(text->data(), text->capacity());
        if (!reply) return outcome_of(job, reply.error());
        auto result = engine_client::parse_engine_reply(reply->payload());
        if (!result) return result.error();
        const auto answer = ipc_proto::read_result<ipc_proto::ChunkRead>(*result);
        const bool last = answer.last.value_or(false);
        if (!answer.data) return internal();
        auto decoded = crypto_base64url_decode_secure(*answer.data);
        reply->release();  // the chunk's text goes with the reply's buffer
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

// What the two halves of a batch exchange share. The engine answers the requests of a connection
// one after another and reads the next as soon as its last reply is out, so one batch waiting
// behind the one it works on keeps it busy; more would only hold memory.
struct BatchExchange {
    BatchExchange(FileJobState& job_state, const ChunkPlan& chunk_plan, int socket_fd,
                  std::chrono::milliseconds limit)
        : job(job_state), plan(chunk_plan), socket(socket_fd), timeout(limit), halt(socket_fd) {}

    ipc_pipe::PipeIo pipe_io() const {
        return ipc_pipe::PipeIo(socket, job.cancel_event(), timeout, timeout);
    }

    FileJobState& job;
    const ChunkPlan& plan;
    const int socket;
    const std::chrono::milliseconds timeout;
    ExchangeHalt halt;
    // One sent batch waiting here and the one whose reply is being read: two in flight.
    ChunkQueue<SentBatch> sent{1};
    bool last_seen = false;  // written by the reply reader, read once it has ended
};

// The caller's thread's half: each batch read from the input straight behind its frame's head and
// sent. The input goes from the file to the socket through a pipe where the input allows it,
// behind its frame head sent alone; otherwise it is read into one buffer straight behind the head
// and sent with it.
class BatchSender {
  public:
    BatchSender(BatchExchange& exchange, const ipc_proto::SessionId& session, int input)
        : exchange_(exchange), session_(session), input_(input), io_(exchange.pipe_io()) {}

    Result<void, CommandError> run() {
        const ChunkPlan& plan = exchange_.plan;
        for (std::uint64_t index = 0; index < plan.chunks;) {
            if (exchange_.job.cancel.load()) return command_error(AgentErrorCode::cancelled);
            const auto count = static_cast<std::uint8_t>(
                std::min<std::uint64_t>(ipc_proto::kMaxChunksPerBatch, plan.chunks - index));
            const auto span = chunk_span(plan, index, count);
            if (!span || span->input > ipc_proto::kBatchFrameLimit - kHeadSize) return internal();
            const SentBatch batch{index, count, *span};
            auto sent = pipe_ ? send_spliced(batch) : send_buffered(batch);
            if (!sent) return sent.error();
            if (!*sent) return {};  // the replies ended
            index += count;
        }
        return {};
    }

  private:
    // The frame's length field and the 28 bytes of its head, before the chunks' input bytes.
    static constexpr std::size_t kFrameHead = ipc_proto::kChunkBatchRequestInputsOffset;

    // Each send answers false when the reply reader has ended and the batch was not sent.
    Result<bool, CommandError> send_spliced(const SentBatch& batch) {
        std::array<std::uint8_t, kFrameHead> head{};
        write_head(head, batch);
        if (!exchange_.sent.send(batch)) return false;
        if (auto written = io_.write_all(head); !written) return send_failure(written.error());
        auto moved = pipe_->file_to_socket(input_, io_, batch.span.input);
        if (!moved) return moved.error();
        if (!*moved) {
            pipe_.reset();  // this input refuses: buffers from now on
            const auto bytes = page_aligned_window(frame_, batch.span.input, 0);
            if (auto read = read_exactly(input_, bytes); !read) return read.error();
            if (auto written = io_.write_all(bytes); !written) return send_failure(written.error());
        }
        return true;
    }

    Result<bool, CommandError> send_buffered(const SentBatch& batch) {
        const auto bytes = page_aligned_window(frame_, kFrameHead + batch.span.input, kFrameHead);
        if (auto read = read_exactly(input_, bytes.subspan(kFrameHead)); !read) {
            return read.error();
        }
        write_head(bytes.first<kFrameHead>(), batch);
        if (!exchange_.sent.send(batch)) return false;
        if (auto written = io_.write_all(bytes); !written) return send_failure(written.error());
        return true;
    }

    void write_head(std::span<std::uint8_t, kFrameHead> frame, const SentBatch& batch) const {
        ipc_proto::write_chunk_batch_request_head(frame, session_, batch.first_index, batch.count,
                                                  static_cast<std::uint32_t>(batch.span.input));
    }

    static CommandError send_failure(const ipc_pipe::PipeIoError& error) {
        return pipe_error(
            ipc_pipe::PipeClientError{ipc_pipe::classify_pipe_error(error), error.os_error});
    }

    BatchExchange& exchange_;
    const ipc_proto::SessionId& session_;
    const int input_;
    ipc_pipe::PipeIo io_;
    std::optional<SplicePipe> pipe_ = SplicePipe::open();
    SecureBytes frame_;  // every batch's input; overwritten by the next, wiped when it goes
};

// The reply thread's half: the engine's replies read in order, each held to the batch it answers
// and written out. Replies go from the socket to the output through a pipe where the output
// allows it; otherwise, and for a refusal, through one buffer. A decryption's replies are
// plaintext: what one leaves is overwritten by the next, and the buffer is wiped whole when it
// goes.
class ReplyReader {
  public:
    ReplyReader(BatchExchange& exchange, TempOutput& output)
        : exchange_(exchange), output_(output), io_(exchange.pipe_io()) {}

    Result<void, CommandError> run() {
        while (auto batch = exchange_.sent.receive()) {
            if (auto read = read_reply(*batch); !read) return read.error();
        }
        return {};
    }

  private:
    static constexpr std::size_t kReplyHead = ipc_proto::kChunkBatchReplyHeadSize;

    Result<void, CommandError> read_reply(const SentBatch& batch) {
        auto length = io_.read_length(limits::kEngineBatchReply);
        if (!length) return read_failure(length.error());
        std::array<std::uint8_t, kReplyHead> head{};
        const auto head_bytes =
            std::span<std::uint8_t>(head).first(std::min<std::size_t>(*length, kReplyHead));
        if (auto filled = io_.fill(head_bytes); !filled) return read_failure(filled.error());
        const auto read_head = ipc_proto::read_chunk_batch_reply_head(head_bytes);
        if (!read_head) return refusal(*length, head_bytes);
        const std::size_t outputs = *length - kReplyHead;
        auto last = check_batch_head(*read_head, outputs, exchange_.plan, batch);
        if (!last) return last.error();
        exchange_.last_seen = *last;
        if (exchange_.job.cancel.load()) return command_error(AgentErrorCode::cancelled);
        if (auto moved = move_outputs(outputs); !moved) return moved.error();
        exchange_.job.done.fetch_add(batch.span.plaintext);
        return {};
    }

    // A reply that is no batch, read whole behind the bytes already read of it: the engine's
    // refusal.
    CommandError refusal(std::size_t length, std::span<const std::uint8_t> head_bytes) {
        const auto reply = page_aligned_window(body_, length, 0);
        std::memcpy(reply.data(), head_bytes.data(), head_bytes.size());
        if (auto filled = io_.fill(reply.subspan(head_bytes.size())); !filled) {
            return read_failure(filled.error());
        }
        return refusal_of(reply);
    }

    Result<void, CommandError> move_outputs(std::size_t outputs) {
        if (pipe_) {
            auto moved = pipe_->socket_to_file(io_, output_, outputs, body_);
            if (!moved) return moved.error();
            if (!*moved) pipe_.reset();  // this output refuses: buffers from now on
            return {};
        }
        const auto reply = page_aligned_window(body_, outputs, 0);
        if (auto filled = io_.fill(reply); !filled) return read_failure(filled.error());
        return write_all_to_file(output_, reply);
    }

    static CommandError read_failure(const ipc_pipe::FrameReadError& error) {
        return pipe_error(ipc_pipe::client_error_of(error));
    }

    BatchExchange& exchange_;
    TempOutput& output_;
    ipc_pipe::PipeIo io_;
    std::optional<SplicePipe> pipe_ = SplicePipe::open();
    SecureBytes body_;
};

// Batch mode: the caller's thread sends (BatchSender), a thread of its own reads the replies
// (ReplyReader). Two threads and one buffer each, as the work is two streams: a hand-over to
// further threads cost more than it overlapped.
Result<void, CommandError> run_batches(FileJobState& job, engine_client::EngineFileSession& session,
                                       const ChunkPlan& plan, int input, TempOutput& output) {
    ipc_pipe::EngineConnection& connection = session.connection;
    if (auto fresh = engine_client::refresh_connection(connection); !fresh) return fresh.error();
    BatchExchange exchange(job, plan, connection.socket.get(), connection.io_timeout);
    StackThread replies;
    const bool started = replies.start([&exchange, &output] {
        ReplyReader reader(exchange, output);
        exchange.halt.run(exchange.job, [&] { return reader.run(); });
        exchange.sent.close_receiver();
    });
    if (!started) return internal();
    BatchSender sender(exchange, session.session_bytes, input);
    exchange.halt.run(job, [&] { return sender.run(); });
    exchange.sent.close_sender();
    replies.join();
    if (exchange.halt.error()) {
        // Replies may still be on their way: the socket is never read again.
        connection.socket.reset();
    } else {
        connection.last_used = ipc_pipe::MonotonicClock::now();
    }
    if (exchange.last_seen) session.open = false;
    if (auto error = exchange.halt.error()) return *error;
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
        if (const auto id = ipc_proto::parse_session_id(session_id)) {
            session.session_bytes = *id;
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
