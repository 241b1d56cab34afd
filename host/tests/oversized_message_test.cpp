// The host reading an oversized message away while the browser writes it at its own pace: real
// pipes, and a clock the test keeps, on which time passes only while the host waits for input.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "input_clock.hpp"
#include "ipc-proto/frame.hpp"
#include "run_host.hpp"

namespace velmir::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPipeCapacity = 65536;

// One step of the browser's writing: a pause, then a piece of the body.
struct Piece {
    Clock::duration pause;
    std::size_t bytes;
};

// The browser's steps in turn; none once it has nothing more to write.
using Pieces = std::function<std::optional<Piece>()>;

// `count` times each piece, in the order given.
Pieces in_turn(std::vector<std::pair<std::size_t, Piece>> runs) {
    return [runs = std::move(runs), run = std::size_t{0},
            done = std::size_t{0}]() mutable -> std::optional<Piece> {
        while (run < runs.size() && done == runs[run].first) {
            ++run;
            done = 0;
        }
        if (run == runs.size()) return std::nullopt;
        ++done;
        return runs[run].second;
    };
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe() {
    std::array<int, 2> fds{};
    EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool has_input(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

// The browser at the other end of the host's input. Its time moves only while the host waits:
// then the browser sits out its pause and writes its next piece, or, when the pause reaches past
// the end of the host's wait, the wait times out and the rest of the pause is left for the next
// one. Once its pieces run out it writes nothing more and keeps its end open.
class PacedBrowser final : public InputClock {
  public:
    PacedBrowser(UniqueFd input, Pieces pieces)
        : input_(std::move(input)), pieces_(std::move(pieces)) {}

    Clock::time_point now() noexcept override { return now_; }

    WaitOutcome wait_readable(int input, Clock::time_point until) noexcept override {
        if (until <= now_) return WaitOutcome::TimedOut;
        if (has_input(input)) return WaitOutcome::Ready;
        if (!next_) {
            if (const std::optional<Piece> piece = pieces_()) {
                next_ = {now_ + piece->pause, piece->bytes};
            }
        }
        if (!next_ || next_->due > until) {
            now_ = until;
            return WaitOutcome::TimedOut;
        }
        now_ = next_->due;
        write_piece(next_->bytes);
        next_.reset();
        return WaitOutcome::Ready;
    }

    std::uint64_t written() const { return written_; }
    Clock::duration elapsed() const { return now_ - kStart; }

  private:
    static constexpr Clock::time_point kStart = Clock::time_point{} + 1h;

    struct Next {
        Clock::time_point due;
        std::size_t bytes;
    };

    // The host waits only on an empty pipe, so a piece no larger than the pipe goes in whole.
    void write_piece(std::size_t bytes) {
        static const std::string body(kPipeCapacity, '{');
        ASSERT_LE(bytes, body.size());
        ASSERT_EQ(::write(input_.get(), body.data(), bytes), static_cast<ssize_t>(bytes));
        written_ += bytes;
    }

    UniqueFd input_;
    Pieces pieces_;
    Clock::time_point now_ = kStart;
    std::optional<Next> next_;
    std::uint64_t written_ = 0;
};

struct Outcome {
    int status = -1;
    std::string reply;
    std::uint64_t taken = 0;  // the body's bytes the host read
    Clock::duration took{};   // on the browser's clock
};

Outcome run_paced(std::uint32_t announced, Pieces pieces) {
    Pipe input = make_pipe();
    Pipe output = make_pipe();
    std::array<std::uint8_t, ipc_proto::kFrameLengthSize> length{};
    ipc_proto::store_frame_length(length.data(), announced);
    EXPECT_EQ(::write(input.write.get(), length.data(), length.size()),
              static_cast<ssize_t>(length.size()));
    PacedBrowser browser(std::move(input.write), std::move(pieces));
    const ipc_pipe::EngineClientConfig no_engine;  // never reached: the message is refused first

    Outcome outcome;
    outcome.status = run_host(input.read.get(), output.write.get(), no_engine, browser);
    int unread = 0;
    EXPECT_EQ(::ioctl(input.read.get(), FIONREAD, &unread), 0);
    outcome.taken = browser.written() - static_cast<std::uint64_t>(unread);
    outcome.took = browser.elapsed();
    output.write.reset();
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(output.read.get(), buffer.data(), buffer.size())) > 0;) {
        outcome.reply.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return outcome;
}

std::string too_large_reply() {
    const std::string json =
        R"({"v":1,"id":null,"ok":false,"error":{"code":"too_large","message":"the request is too large"}})";
    std::string frame(ipc_proto::kFrameLengthSize, '\0');
    ipc_proto::store_frame_length(reinterpret_cast<std::uint8_t*>(frame.data()),
                                  static_cast<std::uint32_t>(json.size()));
    return frame + json;
}

// The browser writes the whole message whatever the host does and drops the host's answer when
// its write breaks: as long as bytes keep coming the host reads on, and stops only at a pause of
// more than five seconds or at the overall bound, answering too_large every time.
TEST(OversizedMessage, IsReadAwayAtTheBrowsersPaceWithinTheBounds) {
    // 64 KiB at a time, at the pace Firefox wrote 32 MiB in 60 s.
    const Piece firefox_pace{114ms, kPipeCapacity};
    struct Row {
        const char* name;
        std::uint32_t announced;
        Pieces pieces;
        std::uint64_t taken;
        Clock::duration took;
    };
    const std::vector<Row> rows{
        {"32 MiB at Firefox's pace", 32U << 20, in_turn({{512, firefox_pace}}), 32U << 20,
         512 * 114ms},
        {"64 MiB, the most the Chromium family sends, at that pace", 64U << 20,
         in_turn({{1024, firefox_pace}}), 64U << 20, 1024 * 114ms},
        {"2 MiB, each 64 KiB after a pause just short of the stall bound", 2U << 20,
         in_turn({{32, {kDiscardStall - 100ms, kPipeCapacity}}}), 2U << 20,
         32 * (kDiscardStall - 100ms)},
        {"1 MiB, then a pause just past the stall bound", 64U << 20,
         in_turn({{16, {1ms, kPipeCapacity}}, {1, {kDiscardStall + 100ms, kPipeCapacity}}}),
         1U << 20, 16ms + kDiscardStall},
        {"a byte every second, without end", 64U << 20,
         [] {
             return std::optional<Piece>(Piece{1s, 1});
         },
         std::chrono::duration_cast<std::chrono::seconds>(kDiscardWindow).count(), kDiscardWindow},
    };
    for (const Row& row : rows) {
        const Outcome outcome = run_paced(row.announced, row.pieces);
        EXPECT_EQ(outcome.status, 0) << row.name;
        EXPECT_EQ(outcome.reply, too_large_reply()) << row.name;
        EXPECT_EQ(outcome.taken, row.taken) << row.name;
        EXPECT_EQ(outcome.took, row.took) << row.name;
    }
}

}  // namespace
}  // namespace velmir::host
