// The loopback listener with real sockets and local clients: what ends an attempt, what only
// gets a page, and the bounds that keep a slow or greedy local program from holding it.
#include "account/callback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "jumping_clock.hpp"
#include "other_account.hpp"

namespace velmir::agent::account {
namespace {

using namespace std::chrono_literals;

const std::string kState(43, 'S');
constexpr std::string_view kUser = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";

UniqueFd connect_to(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::string read_to_end(int fd) {
    std::string answer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return answer;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
}

// One connection: the bytes sent whole, then the whole answer ("" when closed without one).
std::string visit(std::uint16_t port, const std::string& bytes, bool close_sending = false) {
    UniqueFd fd = connect_to(port);
    EXPECT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    if (close_sending) ::shutdown(fd.get(), SHUT_WR);
    return read_to_end(fd.get());
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string page_of(const std::string& answer) {
    const auto title = answer.find("<title>");
    const auto end = answer.find("</title>");
    if (answer.size() < 12 || title == std::string::npos) return answer.empty() ? "closed" : "?";
    return answer.substr(9, 3) + " " + answer.substr(title + 7, end - title - 7);
}

// Sends one byte each `gap` until the listener answers or closes; gives how many went out and
// the answer.
std::pair<std::size_t, std::string> trickle(std::uint16_t port, const std::string& bytes,
                                            std::chrono::milliseconds gap) {
    UniqueFd fd = connect_to(port);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd entry{fd.get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) != 0) break;  // an answer, or the end: it was cut
        if (::send(fd.get(), bytes.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
        std::this_thread::sleep_for(gap);
    }
    return {sent, read_to_end(fd.get())};
}

// What another account's program gets from the listener, measured from inside that program: no
// test macros, only a report. One connection sends `bytes`, one byte each `gap` when it is given,
// and gives "closed after <n> bytes" when the listener closed it without an answer, else the
// answer's first line.
std::string knock(std::uint16_t port, const std::string& bytes,
                  std::chrono::milliseconds gap = 0ms) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return "could not connect";
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd entry{fd.get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) != 0) break;
        const std::size_t step = gap.count() == 0 ? bytes.size() - sent : 1;
        const ssize_t n = ::send(fd.get(), bytes.data() + sent, step, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        if (gap.count() != 0) std::this_thread::sleep_for(gap);
    }
    // A listener that neither answers nor closes is reported, not waited for.
    const timeval limit{20, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "no answer";
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    if (answer.empty()) return "closed after " + std::to_string(sent) + " bytes";
    return answer.substr(0, answer.find("\r\n"));
}

class CallbackListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = CallbackListener::open();
        ASSERT_TRUE(opened);
        listener_.emplace(std::move(*opened));
        port_ = listener_->port();
    }

    // Starts the wait on its own thread; the exchange answers `exchanged` and records codes.
    void start(CallbackTiming timing = {},
               Result<DashboardSignIn, engine_client::CommandError> exchanged = DashboardSignIn{
                   SessionToken("session-token"), std::string(kUser), "a@example.org"}) {
        exchanged_.emplace(std::move(exchanged));
        outcome_ = std::async(std::launch::async, [this, timing] {
            return listener_->wait(
                kState, cancel_,
                [this](std::string_view code) {
                    codes_.emplace_back(code);
                    using Exchanged = Result<DashboardSignIn, engine_client::CommandError>;
                    if (!exchanged_->ok()) return Exchanged(exchanged_->error());
                    const DashboardSignIn& made = exchanged_->value();
                    return Exchanged(DashboardSignIn{made.token.copy(), made.user_id, made.email});
                },
                clock_, timing);
        });
    }

    // A test that fails half-way still ends its wait.
    void TearDown() override { cancel_ = true; }

    bool still_waiting() { return outcome_.wait_for(0ms) == std::future_status::timeout; }

    Result<DashboardSignIn, engine_client::CommandError> outcome() {
        EXPECT_EQ(outcome_.wait_for(30s), std::future_status::ready);
        return outcome_.get();
    }

    std::string callback(const std::string& query) {
        return page_of(visit(port_, get("/callback?state=" + kState + "&" + query)));
    }

    std::optional<CallbackListener> listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> cancel_{false};
    test::JumpingClock clock_;
    std::optional<Result<DashboardSignIn, engine_client::CommandError>> exchanged_;
    std::vector<std::string> codes_;
    std::future<Result<DashboardSignIn, engine_client::CommandError>> outcome_;
};

TEST_F(CallbackListenerTest, TheListenerIsOnLoopbackAtAPortOfItsOwn) {
    sockaddr_in address{};
    UniqueFd fd = connect_to(port_);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(port_, 0);
    auto second = CallbackListener::open();
    ASSERT_TRUE(second);
    EXPECT_NE(second->port(), port_);
}

TEST_F(CallbackListenerTest, TheCallbackWithTheStateSignsInAfterTheExchange) {
    start();
    EXPECT_EQ(callback("code=one-time_1"), "200 You are signed in to Velmir");
    auto signed_in = outcome();
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(std::string_view(signed_in->token), "session-token");
    EXPECT_EQ(codes_, std::vector<std::string>{"one-time_1"});
}

TEST_F(CallbackListenerTest, EverythingElseGetsAPageAndTheWaitGoesOn) {
    start();
    struct Case {
        std::string bytes;
        bool close_sending;
        std::string page;
    };
    const Case cases[] = {
        {get("/favicon.ico"), false, "404 Nothing to do here"},
        {get("/callback?state=" + std::string(43, 'T') + "&code=x"), false,
         "404 Nothing to do here"},
        {get("/callback?state=" + kState + "&code=x&code=y"), false, "404 Nothing to do here"},
        {get("/callback?state=" + kState + "&error=state_mismatch"), false,
         "200 Finish the sign-in in the browser it started in"},
        {std::string(kMaxCallbackRequestBytes + 1, 'a'), false, "400 Nothing to do here"},
        {"GET /callback?state=" + kState + "&code=caf\xe9 HTTP/1.1\r\n\r\n", false,
         "400 Nothing to do here"},
        {"GET /callback?state=" + kState + "&code=x HTTP/1.1\r\n", true, "400 Nothing to do here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_of(visit(port_, c.bytes, c.close_sending)), c.page) << c.bytes.substr(0, 80);
        EXPECT_TRUE(still_waiting());
    }
    // A head of up to the cap, with its empty line, is read whole.
    std::string padded = get("/callback?state=" + kState + "&code=late");
    padded.insert(
        padded.size() - 2,
        "X-Pad: " + std::string(kMaxCallbackRequestBytes - padded.size() - 9, 'p') + "\r\n");
    ASSERT_EQ(padded.size(), kMaxCallbackRequestBytes);
    EXPECT_EQ(page_of(visit(port_, padded)), "200 You are signed in to Velmir");
    EXPECT_TRUE(outcome());
    EXPECT_EQ(codes_, std::vector<std::string>{"late"});
}

TEST_F(CallbackListenerTest, AnErrorSentBackEndsTheAttempt) {
    struct Case {
        std::string error;
        engine_client::CommandErrorCode code;
    };
    for (const Case& c : {Case{"access_denied", engine_client::AgentErrorCode::social_denied},
                          Case{"server_error", engine_client::AgentErrorCode::social_failed},
                          Case{"Access_denied", engine_client::AgentErrorCode::social_failed}}) {
        SetUp();
        start();
        EXPECT_EQ(callback("error=" + c.error), "200 Signing in to Velmir did not work");
        EXPECT_EQ(outcome().error().code, c.code);
    }
    EXPECT_TRUE(codes_.empty());
}

TEST_F(CallbackListenerTest, AFailedExchangeShowsTheFailurePageAndEndsWithItsError) {
    start({}, engine_client::command_error(ipc_proto::ErrorCode::rate_limited));
    EXPECT_EQ(callback("code=c"), "200 Signing in to Velmir did not work");
    EXPECT_EQ(outcome().error().code, ipc_proto::ErrorCode::rate_limited);
}

TEST_F(CallbackListenerTest, CancellingEndsTheWait) {
    cancel_ = true;
    start();
    EXPECT_EQ(outcome().error().code, engine_client::AgentErrorCode::cancelled);
    cancel_ = false;
    start();
    EXPECT_EQ(callback("error=state_invalid"),
              "200 Finish the sign-in in the browser it started in");
    cancel_ = true;
    EXPECT_EQ(outcome().error().code, engine_client::AgentErrorCode::cancelled);
}

TEST_F(CallbackListenerTest, TheAttemptEndsFiveMinutesAfterItStarted) {
    start();
    EXPECT_EQ(page_of(visit(port_, get("/"))), "404 Nothing to do here");
    clock_.jump(5min - 10s);
    EXPECT_EQ(page_of(visit(port_, get("/"))), "404 Nothing to do here");
    EXPECT_TRUE(still_waiting());
    clock_.jump(10s);
    EXPECT_EQ(outcome().error().code, engine_client::AgentErrorCode::social_timeout);
}

TEST_F(CallbackListenerTest, The65thConnectionEndsTheAttemptWithoutAPage) {
    start();
    for (std::size_t i = 0; i < kMaxCallbackConnections; ++i) {
        ASSERT_EQ(page_of(visit(port_, get("/favicon.ico"))), "404 Nothing to do here") << i;
    }
    EXPECT_TRUE(still_waiting());
    EXPECT_EQ(page_of(visit(port_, get("/callback?state=" + kState + "&code=c"))), "closed");
    EXPECT_EQ(outcome().error().code, engine_client::AgentErrorCode::social_failed);
    EXPECT_TRUE(codes_.empty());
}

TEST_F(CallbackListenerTest, ATrickledRequestIsCutAtTheConnectionBound) {
    // Each byte comes well within the receive limit; only the bound on the whole request cuts it.
    start({.attempt = 5min, .connection = 1500ms, .receive = 500ms, .poll = 100ms});
    const std::string request = get("/callback?state=" + kState + "&code=slow");
    const auto [sent, answer] = trickle(port_, request, 400ms);
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(page_of(answer), "400 Nothing to do here");
    EXPECT_TRUE(still_waiting());
    EXPECT_EQ(callback("code=fast"), "200 You are signed in to Velmir");
    EXPECT_TRUE(outcome());
    EXPECT_EQ(codes_, std::vector<std::string>{"fast"});
}

TEST_F(CallbackListenerTest, ASilentPeerIsCutAtTheReceiveLimit) {
    start({.attempt = 5min, .connection = 10s, .receive = 300ms, .poll = 100ms});
    UniqueFd fd = connect_to(port_);
    ASSERT_EQ(::send(fd.get(), "GET /", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(page_of(read_to_end(fd.get())), "400 Nothing to do here");
    EXPECT_EQ(callback("code=c"), "200 You are signed in to Velmir");
    EXPECT_TRUE(outcome());
}

TEST_F(CallbackListenerTest, ReadingNeverRunsPastTheAttemptsEnd) {
    // Ten seconds per connection, but one second left of the attempt: the trickle is cut when the
    // attempt ends, and the attempt ends.
    start({.attempt = 5min, .connection = 10s, .receive = 500ms, .poll = 100ms});
    EXPECT_EQ(page_of(visit(port_, get("/"))), "404 Nothing to do here");
    clock_.jump(5min - 1s);
    const std::string request = get("/callback?state=" + kState + "&code=" + std::string(200, 'c'));
    const auto [sent, answer] = trickle(port_, request, 100ms);
    EXPECT_LT(sent, 60u);  // ten seconds would have let about a hundred bytes through
    EXPECT_EQ(page_of(answer), "400 Nothing to do here");
    EXPECT_EQ(outcome().error().code, engine_client::AgentErrorCode::social_timeout);
}

// Another account that learned the state, or only the port, can neither end the attempt, nor hold
// it up, nor finish it with a token of its own: its connections are closed unread and uncounted.
TEST_F(CallbackListenerTest, AnotherAccountCanNeitherEndHoldNorFinishTheAttempt) {
    if (!test::running_as_root()) GTEST_SKIP() << "only root can connect as another account";
    start({.attempt = 5min, .connection = 10s, .receive = 5s, .poll = 100ms});
    const std::string callback_of_attempt = "/callback?state=" + kState;
    struct Case {
        std::string what;
        std::string bytes;
        std::chrono::milliseconds gap;
    };
    const std::vector<Case> cases = {
        {"a token of its own", get(callback_of_attempt + "&code=forged"), 0ms},
        {"a cancel", get(callback_of_attempt + "&error=access_denied"), 0ms},
        {"another failure", get(callback_of_attempt + "&error=server_error"), 0ms},
        {"a wrong-browser report", get(callback_of_attempt + "&error=state_mismatch"), 0ms},
        {"a probe", get("/favicon.ico"), 0ms},
        {"a request that cannot be read", std::string(kMaxCallbackRequestBytes + 1, 'a'), 0ms},
        {"a trickle", get(callback_of_attempt + "&code=slow"), 400ms},
    };
    const std::string report = test::run_as_other_account([&] {
        std::string wrong;
        for (const Case& c : cases) {
            const std::string got = knock(port_, c.bytes, c.gap);
            if (!got.starts_with("closed after ")) wrong += c.what + ": " + got + "\n";
        }
        // More than the attempt's whole share of connections.
        for (std::size_t i = 0; i <= kMaxCallbackConnections; ++i) {
            const std::string got = knock(port_, get("/favicon.ico"));
            if (!got.starts_with("closed after ")) {
                wrong += "connection " + std::to_string(i) + ": " + got + "\n";
                break;
            }
        }
        return wrong;
    });
    EXPECT_EQ(report, "");
    EXPECT_TRUE(codes_.empty());
    ASSERT_TRUE(still_waiting());

    // Silent connections it opens meanwhile do not keep the person's browser waiting: each would
    // hold the listener for its receive limit were it read.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    auto holder = std::async(std::launch::async, [&] {
        return test::run_as_other_account([&] {
            ::close(ready[0]);
            ::close(release[1]);
            std::vector<UniqueFd> held;
            for (int i = 0; i < 12; ++i) {
                held.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(port_);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(held.back().get(), reinterpret_cast<const sockaddr*>(&address),
                              sizeof address) != 0) {
                    return std::string("could not connect");
                }
            }
            static_cast<void>(::write(ready[1], "r", 1));
            char byte = 0;
            static_cast<void>(::read(release[0], &byte, 1));  // until the person is signed in
            std::string wrong;
            for (auto& fd : held) {
                if (!read_to_end(fd.get()).empty()) wrong += "a held connection got a page\n";
            }
            return wrong;
        });
    });
    // Owned after `holder`: should the test stop below, the other account is let go before it
    // is waited for.
    UniqueFd let_go(release[1]);
    const UniqueFd release_read(release[0]);
    const UniqueFd ready_read(ready[0]);
    const UniqueFd ready_write(ready[1]);
    pollfd entry{ready_read.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 30'000), 1) << "the other account did not connect";
    EXPECT_EQ(callback("code=mine"), "200 You are signed in to Velmir");
    let_go.reset();
    EXPECT_EQ(holder.get(), "");
    EXPECT_TRUE(outcome());
    EXPECT_EQ(codes_, std::vector<std::string>{"mine"});
}

}  // namespace
}  // namespace velmir::agent::account
