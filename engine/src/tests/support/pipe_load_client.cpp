// A caller for the pipe server's load and fault run, signed like the agent and the host and run
// as either beside an engine: for a bounded time it mixes text round trips, file round trips
// (chunk batches as the agent, JSON chunks as the host), status questions and abrupt ends of
// connections, and checks that every reply answers its own request.
//
//   velmir-pipe-load-client --seconds <s> --seed <n> --group <id> --user <id> --bearer <text>
//   velmir-pipe-load-client --seconds <s> --seed <n> --burst <threads>
//
// With --burst it asks only what the engine answers itself, from many threads at once, each
// making a new connection for one to three questions as the clients do (an engine whose request
// window was raised, since nothing may be refused here).
//
// Prints one line of counts and exits 0; on any reply that does not match its request, or any
// failure other than rate_limited, writes what it was to standard error and exits 1.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64url.hpp"
#include "chunk_batch_frames.hpp"
#include "ipc-pipe/engine_socket.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "platform/program_location.hpp"
#include "sessions/chunks.hpp"

namespace {

using namespace velmir;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The defaults hold for options not given. With burst_threads at 0 the mixed run is chosen.
struct Settings {
    double seconds = 5;
    unsigned seed = 1;
    unsigned burst_threads = 0;
    std::string group;
    std::string user;
    std::string bearer;
};

// What the mixed run prints. Retries and chunk batches count as requests, but the frames vanish
// sends by itself do not; texts and files count only round trips that were completed and compared.
struct Counts {
    unsigned requests = 0;
    unsigned texts = 0;
    unsigned files = 0;
    unsigned aborts = 0;
    unsigned rate_limited = 0;
};

// Ends the whole process from wherever it is called, burst threads included, so the code after a
// check can rely on the check having held.
[[noreturn]] void mismatch(const std::string& what) {
    std::fprintf(stderr, "mismatch: %s\n", what.c_str());
    std::exit(1);
}

// Set in main, together with is_agent, before the first connection or thread exists and only read
// afterwards, so the threads share both without a lock.
std::string socket_path;
bool is_agent = false;

// One blocking socket to the engine, used for one request and its reply at a time. Leaving its
// scope closes it, which is how vanish and the burst break off a conversation.
class Connection {
  public:
    Connection() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            mismatch("no connection to the engine");
        }
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void send(const Bytes& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error result, so mismatch can report it
            // instead of SIGPIPE ending the process silently.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) mismatch("the engine closed while a request was sent");
            sent += static_cast<std::size_t>(n);
        }
    }
    // Gives the payload without its four length bytes. The length must be read in full first,
    // since it sets how much the second read waits for.
    Bytes receive() {
        Bytes head(4);
        read_exactly(head);
        Bytes body(ipc_proto::load_frame_length(head.data()));
        read_exactly(body);
        return body;
    }

  private:
    void read_exactly(Bytes& into) {
        std::size_t have = 0;
        while (have < into.size()) {
            // A stream may hand over a frame in pieces, so this reads on until the buffer is full.
            // An empty payload needs no read at all.
            const ssize_t n = ::read(fd_, into.data() + have, into.size() - have);
            if (n <= 0) mismatch("the engine closed before its reply");
            have += static_cast<std::size_t>(n);
        }
    }
    int fd_ = -1;
};

Bytes frame_of(const std::string& text) {
    Bytes frame(4 + text.size());
    ipc_proto::store_frame_length(frame.data(), static_cast<std::uint32_t>(text.size()));
    std::memcpy(frame.data() + 4, text.data(), text.size());
    return frame;
}

// Drives the mixed run on one thread. The seed fixes the sequence of random draws, while refusals
// and the clock decide how far a run gets through it.
class Caller {
  public:
    Caller(const Settings& settings, Counts& counts)
        : settings_(settings),
          counts_(counts),
          random_(settings.seed),
          deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(settings.seconds))) {}

    // Asked between actions only, so an action begun just before the deadline still runs to its
    // end.
    bool time_left() const { return Clock::now() < deadline_; }

    // One request on the connection; its result, or none when the time ran out while refused.
    // Every reply must carry the request's id; rate_limited is waited out and tried again.
    std::optional<json> call(Connection& connection, const std::string& op, json args) {
        for (;;) {
            // Each attempt gets a new number, so a reply to an earlier attempt cannot pass for the
            // answer to this one.
            const std::string id =
                "load-" + std::to_string(settings_.seed) + "-" + std::to_string(++counter_);
            const json request{{"v", 1}, {"id", id}, {"op", op}, {"args", args}};
            connection.send(frame_of(request.dump()));
            ++counts_.requests;
            const Bytes body = connection.receive();
            const json reply = json::parse(body.begin(), body.end());
            if (reply.at("id") != id) mismatch(op + ": the reply carries another id");
            if (reply.at("ok") == true) return reply.at("result");
            const std::string code = reply.at("error").at("code");
            if (code != "rate_limited") mismatch(op + " failed: " + code);
            ++counts_.rate_limited;
            const auto wait =
                std::chrono::seconds(reply.at("error").value("retry_after_seconds", 1));
            // Gives up at once when the wait would reach the deadline: with 2 seconds left and 3
            // to wait, the result is none without sleeping.
            if (Clock::now() + wait >= deadline_) return std::nullopt;
            std::this_thread::sleep_for(wait);
        }
    }

    Bytes random_bytes(std::size_t size) {
        Bytes bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random_());
        return bytes;
    }
    // Both ends are included, so pick(0, 2) can give 0, 1 or 2.
    std::size_t pick(std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }

    void text_round_trip() {
        Connection connection;
        const Bytes plain = random_bytes(pick(1, 64 * 1024));
        const auto sealed = call(connection, "encrypt",
                                 {{"bearer", settings_.bearer},
                                  {"group_id", settings_.group},
                                  {"user_id", settings_.user},
                                  {"plaintext", crypto_base64url_encode(plain)}});
        // No result means that time ran out while refused, which is no failure. The round trip is
        // left uncounted.
        if (!sealed) return;
        const auto opened = call(connection, "decrypt",
                                 {{"bearer", settings_.bearer}, {"token", sealed->at("token")}});
        if (!opened) return;
        if (crypto_base64url_decode(opened->at("plaintext").get<std::string>()) != plain) {
            mismatch("a text came back other than it went in");
        }
        ++counts_.texts;
    }

    // The session's chunks, each through `turn`; gives the outputs back to back.
    template <class Turn>
    std::optional<Bytes> run_chunks(std::uint64_t size, const Bytes& input, bool sealed,
                                    Turn turn) {
        // Sealing and opening share this loop. The size is that of the plain file in both
        // directions, and sealed tells which chunk lengths the input is cut by.
        const std::uint64_t chunks = engine::file_chunk_count(size);
        Bytes output;
        std::size_t at = 0;
        for (std::uint64_t first = 0; first < chunks;) {
            // The agent draws a batch of 1 to 8 chunks, cut to what remains: a draw of 5 with 2
            // chunks left sends 2. The host sends one at a time.
            const std::uint64_t count =
                is_agent ? std::min<std::uint64_t>(pick(1, 8), chunks - first) : 1;
            std::vector<Bytes> pieces;
            for (std::uint64_t i = 0; i < count; ++i) {
                // The input lies back to back, so at must advance by the same lengths the engine
                // expects, or every later piece would be cut in the wrong place.
                const auto length =
                    static_cast<std::size_t>(engine::chunk_length(size, first + i, sealed));
                pieces.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(at),
                                    input.begin() + static_cast<std::ptrdiff_t>(at + length));
                at += length;
            }
            // The third argument is this side's own reckoning of whether the batch ends the file.
            // The turn holds the engine's last flag against it.
            const auto out = turn(first, pieces, first + count == chunks);
            if (!out) return std::nullopt;
            output.insert(output.end(), out->begin(), out->end());
            first += count;
        }
        return output;
    }

    std::optional<Bytes> chunks_through(Connection& connection, const std::string& session,
                                        std::uint64_t size, const Bytes& input, bool sealed) {
        return run_chunks(
            size, input, sealed,
            [&](std::uint64_t first, const std::vector<Bytes>& pieces,
                bool last) -> std::optional<Bytes> {
                // The host's batches hold a single chunk, so pieces[0] is all there is to send.
                if (!is_agent) {
                    const auto result = call(connection, "file_chunk",
                                             {{"session", session},
                                              {"index", first},
                                              {"data", crypto_base64url_encode(pieces[0])}});
                    if (!result) return std::nullopt;
                    if (result->at("last") != last) mismatch("file_chunk: the last flag is wrong");
                    return crypto_base64url_decode(result->at("data").get<std::string>());
                }
                const auto session_id =
                    ipc_proto::parse_session_id(session).value_or(ipc_proto::SessionId{});
                // These are views into pieces, which must stay alive until the frame has been
                // encoded.
                std::vector<std::span<const std::uint8_t>> inputs(pieces.begin(), pieces.end());
                const auto frame = ipc_proto::encode_chunk_batch_request(session_id, first, inputs);
                connection.send(Bytes(frame->bytes().begin(), frame->bytes().end()));
                ++counts_.requests;
                // Batches do not go through call: their reply is not JSON and carries no id to
                // compare, and a refusal is not waited out. Whatever does not decode as a batch
                // reply ends the run with its text as the reason.
                const Bytes body = connection.receive();
                const auto reply = ipc_proto::decode_chunk_batch_reply(body);
                if (!reply)
                    mismatch("a chunk batch failed: " + std::string(body.begin(), body.end()));
                // Both must agree with what was sent: a batch of 3 pieces needs a count of 3, and
                // last must be set exactly when the batch reaches the file's end.
                if (reply->count != pieces.size() || reply->last != last) {
                    mismatch("a chunk batch reply does not match its batch");
                }
                return Bytes(reply->outputs.begin(), reply->outputs.end());
            });
    }

    void file_round_trip() {
        Connection connection;
        // Ranges from an empty file to one and a half times kFileChunkSize, so files both below
        // and above that size are drawn.
        const std::uint64_t size = pick(0, 3 * ipc_proto::kFileChunkSize / 2);
        const Bytes plain = random_bytes(size);
        const auto begun = call(connection, "file_encrypt_begin",
                                {{"bearer", settings_.bearer},
                                 {"group_id", settings_.group},
                                 {"user_id", settings_.user},
                                 {"size", size}});
        if (!begun) return;
        // Here the input is the plain file, hence false. The way back passes the sealed bytes with
        // true, as their chunks have their own lengths.
        const auto sealed = chunks_through(connection, begun->at("session"), size, plain, false);
        if (!sealed) return;
        // Opening starts from the header that file_encrypt_begin returned, so that header and the
        // sealed chunks must come from the same session.
        const auto opening = call(connection, "file_decrypt_begin",
                                  {{"bearer", settings_.bearer}, {"header", begun->at("header")}});
        if (!opening) return;
        // The size must come back from the header unchanged, because the loop below cuts the
        // sealed bytes by it.
        if (opening->at("size") != size) mismatch("file_decrypt_begin: another size");
        const auto opened = chunks_through(connection, opening->at("session"), size, *sealed, true);
        if (!opened) return;
        if (*opened != plain) mismatch("a file came back other than it went in");
        ++counts_.files;
    }

    // A caller that goes away: with a request on its way, halfway through a frame, or while the
    // reply to a chunk batch is on its way (its session is then closed from a new connection, as
    // the agent does).
    void vanish() {
        // Counted before the kind is drawn, so a host that draws the third kind adds to the count
        // without opening a connection.
        ++counts_.aborts;
        const json request{{"v", 1},
                           {"id", "vanish-" + std::to_string(++counter_)},
                           {"op", "encrypt"},
                           {"args",
                            {{"bearer", settings_.bearer},
                             {"group_id", settings_.group},
                             {"user_id", settings_.user},
                             {"plaintext", crypto_base64url_encode(random_bytes(100))}}}};
        const Bytes whole = frame_of(request.dump());
        switch (pick(0, 2)) {
            case 0: {
                Connection connection;
                // The whole request is sent, and the return closes the connection without reading
                // the reply.
                connection.send(whole);
                return;
            }
            case 1: {
                Connection connection;
                // The 20 bytes are the 4 of the length and the first 16 of the JSON text, so the
                // engine is left waiting for a payload that was announced but never arrives.
                connection.send(Bytes(whole.begin(), whole.begin() + 20));
                return;
            }
            default:
                break;
        }
        // Only the agent sends chunk batches, so the host has nothing to break off here.
        if (!is_agent) return;
        // Declared outside the block because the session's id is still needed once the connection
        // that began it is gone.
        std::string session;
        {
            Connection connection;
            const auto begun = call(connection, "file_encrypt_begin",
                                    {{"bearer", settings_.bearer},
                                     {"group_id", settings_.group},
                                     {"user_id", settings_.user},
                                     {"size", 4 * ipc_proto::kFileChunkSize}});
            if (!begun) return;
            session = begun->at("session");
            const auto session_id =
                ipc_proto::parse_session_id(session).value_or(ipc_proto::SessionId{});
            const Bytes chunk = random_bytes(ipc_proto::kFileChunkSize);
            // Both inputs view the same chunk. Together they make half of the announced size, so
            // the session is still unfinished when the connection closes at the end of this block.
            const std::vector<std::span<const std::uint8_t>> inputs(2, chunk);
            const auto frame = ipc_proto::encode_chunk_batch_request(session_id, 0, inputs);
            connection.send(Bytes(frame->bytes().begin(), frame->bytes().end()));
        }
        Connection again;
        const auto closed = call(again, "file_close", {{"session", session}});
        // None is let through, as it only means that the time ran out. An answer must say that the
        // session was closed.
        if (closed && closed->at("closed") != true) mismatch("file_close did not close");
    }

    void status() {
        Connection connection;
        const auto status = call(connection, "get_status", json::object());
        // Two states pass, ready and registered_pending; any other ends the run. None, when time
        // ran out, passes too.
        if (status && status->at("state") != "ready" &&
            status->at("state") != "registered_pending") {
            mismatch("the device is no longer registered");
        }
    }

    void run() {
        while (time_left()) {
            // Of the ten equally likely draws, 0 to 3 give a text, 4 to 6 a file, 7 and 8 an
            // abrupt end and 9 a status question: 40, 30, 20 and 10 percent.
            const std::size_t choice = pick(0, 9);
            if (choice < 4) {
                text_round_trip();
            } else if (choice < 7) {
                file_round_trip();
            } else if (choice < 9) {
                vanish();
            } else {
                status();
            }
        }
    }

  private:
    // Settings and counts are held by reference, so both must outlive the Caller. In main they are
    // locals declared before it.
    const Settings& settings_;
    Counts& counts_;
    std::mt19937_64 random_;
    Clock::time_point deadline_;
    // Shared by call and vanish, so no number is used for two requests in a run.
    unsigned long counter_ = 0;
};

// The burst: every thread a caller that connects anew for one to three get_status and file_close
// questions, and now and then leaves halfway through a frame. Every reply must carry its own
// request's id and the result of its own operation. Gives the number of replies.
unsigned burst(const Settings& settings) {
    // Atomic because all the threads add to it.
    std::atomic<unsigned> replies{0};
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(settings.seconds));
    // A session this run never began. The check below still expects closed to be true for it.
    const json unknown_session{{"session", std::string(22, 'A')}};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < settings.burst_threads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has a generator of its own, since sharing one would need a lock. Seed 3
            // gives thread 7 the start value 3007, so threads of one run draw different sequences.
            std::mt19937_64 random(settings.seed * 1000U + t);
            unsigned long sent = 0;
            while (Clock::now() < deadline) {
                Connection connection;
                const auto questions = 1 + random() % 3;
                for (unsigned long q = 0; q < questions; ++q) {
                    // The thread's number and its own count make the id unique across the run, so
                    // a reply that went to the wrong thread shows up as a mismatch.
                    const std::string id = "burst-" + std::to_string(settings.seed) + "-" +
                                           std::to_string(t) + "-" + std::to_string(++sent);
                    const bool status = random() % 2 == 0;
                    const json request{{"v", 1},
                                       {"id", id},
                                       {"op", status ? "get_status" : "file_close"},
                                       {"args", status ? json::object() : unknown_session}};
                    const Bytes frame = frame_of(request.dump());
                    // About one question in 16 is broken off after 10 bytes, the length and 6
                    // bytes of the text. The break also gives up the connection's remaining
                    // questions, since the engine would take further bytes as part of this frame.
                    if (random() % 16 == 0) {
                        connection.send(Bytes(frame.begin(), frame.begin() + 10));
                        break;  // gone with half a frame sent
                    }
                    connection.send(frame);
                    const Bytes body = connection.receive();
                    const json reply = json::parse(body.begin(), body.end());
                    if (reply.at("id") != id) mismatch("a reply carries another id");
                    // Unlike in call, rate_limited is not waited out here: any refusal ends the
                    // run.
                    if (reply.at("ok") != true) mismatch("refused: " + reply.dump());
                    const json& result = reply.at("result");
                    // The two results cannot be confused: a status must have engine_version, while
                    // file_close must give exactly {"closed":true} and nothing more.
                    if (status ? !result.contains("engine_version")
                               : result != json{{"closed", true}}) {
                        mismatch("a reply answers another operation: " + reply.dump());
                    }
                    // Reached only after all checks, so unfinished frames are not in the count.
                    ++replies;
                }
            }
        });
    }
    // The threads use this function's locals by reference, so all must have ended before it
    // returns.
    for (auto& thread : threads) thread.join();
    return replies;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    // Options are read in pairs of name and value. A last name without a value is passed over, and
    // an unknown name with one exits with 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--seconds") {
            settings.seconds = std::atof(argv[i + 1]);
        } else if (arg == "--seed") {
            settings.seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else if (arg == "--group") {
            settings.group = argv[i + 1];
        } else if (arg == "--user") {
            settings.user = argv[i + 1];
        } else if (arg == "--bearer") {
            settings.bearer = argv[i + 1];
        } else if (arg == "--burst") {
            settings.burst_threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else {
            return 2;
        }
    }
    const auto program = platform::own_program_path();
    const auto folder = platform::own_program_folder();
    if (!program || !folder) return 1;
    // The role comes from the program's own file name: a copy named velmir-agent acts as the
    // agent, and under another name it acts as the host.
    is_agent = program->ends_with("/velmir-agent");
    // The socket is looked for beside this program, so the client has to lie in the engine's
    // folder.
    socket_path = *folder + "/" + std::string(ipc_pipe::kDevelopmentEngineSocketName);

    // The burst takes precedence over the mixed run and leaves the group, user and bearer unused.
    if (settings.burst_threads > 0) {
        std::printf("replies %u\n", burst(settings));
        return 0;
    }
    Counts counts;
    // The Caller's deadline starts with its construction, so it is made only when the run begins.
    Caller(settings, counts).run();
    std::printf("requests %u texts %u files %u aborts %u rate_limited %u\n", counts.requests,
                counts.texts, counts.files, counts.aborts, counts.rate_limited);
    return 0;
}
