#pragma once
// A small engine double for the client and host tests: an AF_UNIX server that records every
// request frame it reads and answers each with the next scripted action.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace velmir::test {

// What the double does with one request: each piece after its delay, then maybe hang up.
struct EngineAction {
    struct Piece {
        std::chrono::milliseconds delay{0};
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    bool hang_up = false;
    // Run when the request has come, before anything is written: what another program does while
    // the client waits for this answer.
    std::function<void()> meanwhile;

    // A whole frame with this payload.
    static EngineAction reply(std::string_view payload);
    // A frame announcing `length` bytes followed by `payload` (which may be shorter or empty).
    static EngineAction announce(std::uint32_t length, std::string_view payload);
    static EngineAction raw(std::vector<std::uint8_t> bytes);
    // Nothing at all; the connection stays open.
    static EngineAction silence() { return {}; }
    // Close the connection without answering.
    static EngineAction close() {
        EngineAction action;
        action.hang_up = true;
        return action;
    }

    // The same bytes, written after `delay`.
    EngineAction delayed(std::chrono::milliseconds delay) &&;
    // The bytes in two pieces: the first `split` bytes after `first`, the rest `second` later.
    EngineAction in_two(std::size_t split, std::chrono::milliseconds first,
                        std::chrono::milliseconds second) &&;
    // Close the connection once the bytes are written.
    EngineAction then_hang_up() &&;
    // Runs `step` when the request has come, before the answer.
    EngineAction after(std::function<void()> step) &&;
};

// A success reply of exactly `length` payload bytes, result "x", padded with spaces.
EngineAction padded_ok_reply(std::uint32_t length);

class ScriptedEngine {
  public:
    // Listens on `socket_path` (replacing a stale file).
    explicit ScriptedEngine(std::string socket_path);
    ~ScriptedEngine();
    ScriptedEngine(const ScriptedEngine&) = delete;
    ScriptedEngine& operator=(const ScriptedEngine&) = delete;

    // Actions for the next requests, in order, whichever connection they come on. A request beyond
    // the script gets {"v":1,"id":null,"ok":true,"result":null}.
    void script(std::vector<EngineAction> actions);

    // The payloads read so far, in order.
    std::vector<std::string> requests() const;
    int connections() const;
    // Waits until `count` actions have been carried out (their bytes written, or a write found the
    // client gone), for at most `limit`. True when they have.
    bool wait_for_actions(int count, std::chrono::milliseconds limit) const;

    const std::string& socket_path() const { return socket_path_; }

  private:
    void accept_loop();
    void serve(int connection);
    EngineAction next_action();
    bool wait_for_stop(std::chrono::milliseconds delay) const;

    std::string socket_path_;
    UniqueFd listener_;
    UniqueFd stop_;
    mutable std::mutex mutex_;
    std::deque<EngineAction> script_;
    std::vector<std::string> requests_;
    int connections_ = 0;
    int actions_done_ = 0;
    mutable std::condition_variable action_done_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace velmir::test
