// The agent's side of the probe process: each call a request frame and a wait for its answer,
// the process's events passed on from a source on the caller's main context.
#include "desktop/probe_process.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_program.hpp"
#include "probe_socket.hpp"

extern char** environ;

namespace velmir::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Above what a probe may take when every call to a hanging program runs out its 200 ms.
constexpr auto kCallLimit = 3s;
// The process's first look at the bus waits with the accessibility library's own patience.
constexpr auto kStartLimit = 10s;
// After a process that could not start or failed, the next start waits this long, doubled each
// time up to the longest, so that a program that cannot run is not started again and again.
constexpr std::chrono::milliseconds kFirstPause = 1s;
constexpr std::chrono::milliseconds kLongestPause = 60s;
// How long an ending process gets to go by itself.
constexpr auto kEndLimit = 2s;

// The elements the agent holds of the process running now; a new process starts a new
// generation, whose handles its predecessor's elements never match.
struct Elements {
    std::uint64_t generation = 0;
    std::vector<std::uint32_t> released;
};

struct HeldElement {
    std::uint32_t handle;
    std::uint64_t generation;
    std::weak_ptr<Elements> elements;
};

void release_held(void* reference) {
    auto* held = static_cast<HeldElement*>(reference);
    if (const auto elements = held->elements.lock();
        elements && elements->generation == held->generation) {
        elements->released.push_back(held->handle);
    }
    delete held;
}

class ProbeProcess final : public SelectionProbe {
  public:
    enum class Start : std::uint8_t { Probing, NoProbing, Failed };

    ProbeProcess(GMainContext* context, std::function<void(AccessEvent)> on_event, pid_t own_pid,
                 std::string program)
        : context_(context),
          on_event_(std::move(on_event)),
          own_pid_(own_pid),
          program_(std::move(program)),
          elements_(std::make_shared<Elements>()) {}

    ~ProbeProcess() override { stop(false); }

    Start start_first() {
        const Start started = launch();
        if (started == Start::Failed) pause_after_failure();
        return started;
    }

    std::optional<SelectionTarget> probe_focused_selection(
        std::span<const std::string> blocked_programs) override {
        return probe(blocked_programs, 0);
    }

    std::optional<SelectionTarget> probe_and_read_focused_selection(
        std::span<const std::string> blocked_programs, std::size_t max_characters) override {
        return probe(blocked_programs, max_characters);
    }

    Result<SecureString, SelectionReadFailure> read_selection(const TextElement& element,
                                                              std::size_t max_characters) override {
        const auto* held = static_cast<const HeldElement*>(element.reference());
        if (held == nullptr || held->generation != elements_->generation || socket_ < 0)
            return SelectionReadFailure::NothingSelected;
        const std::uint32_t call = ++last_call_;
        auto reply = exchange(ReadRequest{call, held->handle, max_characters}, call);
        if (!reply) return SelectionReadFailure::NothingSelected;
        auto& read = std::get<ReadReply>(*reply);
        if (!read.text) return read.failure;
        return std::move(*read.text);
    }

    // A process that could not start, failed or stopped answering leaves the question
    // unanswered, not the focus unknown: the program in front may be showing a password field.
    // Only a desktop whose last process found no bus has nothing to say.
    FocusSecrecy focus_secrecy() override {
        if (!ensure_running()) return no_bus_ ? FocusSecrecy::Unknown : FocusSecrecy::Unanswered;
        const std::uint32_t call = ++last_call_;
        auto reply = exchange(SecrecyRequest{call}, call);
        if (!reply) return FocusSecrecy::Unanswered;
        return std::get<SecrecyReply>(*reply).secrecy;
    }

    void set_listening(bool on) override {
        listening_ = on;
        if (socket_ >= 0 && !send(ListenRequest{on})) fail();
    }

  private:
    std::optional<SelectionTarget> probe(std::span<const std::string> blocked_programs,
                                         std::size_t read_characters) {
        if (!ensure_running()) return std::nullopt;
        const std::uint32_t call = ++last_call_;
        ProbeRequest request{call, read_characters, {}};
        request.blocked_programs.assign(blocked_programs.begin(), blocked_programs.end());
        auto reply = exchange(request, call);
        if (!reply) return std::nullopt;
        auto& probed = std::get<ProbedReply>(*reply);
        if (!probed.found) return std::nullopt;
        FoundSelection& found = *probed.found;
        SelectionTarget target;
        target.app = std::move(found.app);
        target.element = TextElement(
            new HeldElement{found.element, elements_->generation, elements_}, release_held);
        target.window = found.window;
        target.anchor = found.anchor;
        target.pid = found.pid;
        target.mode = found.mode;
        target.text = std::move(found.text);
        return target;
    }

    bool ensure_running() {
        if (socket_ >= 0) return true;
        if (Clock::now() < next_start_) return false;
        if (launch() == Start::Probing) return true;
        pause_after_failure();
        return false;
    }

    Start launch() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Start::Failed;
        // Above the descriptor the process expects it on, so that placing it there clears
        // close-on-exec for that one process only.
        const int theirs = fcntl(ends[1], F_DUPFD_CLOEXEC, kProbeSocketDescriptor + 1);
        close(ends[1]);
        if (theirs < 0) {
            close(ends[0]);
            return Start::Failed;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs, kProbeSocketDescriptor);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        const std::string own = std::to_string(own_pid_);
        const std::string parent = std::to_string(getpid());
        std::string mode(kProbeProcessArgument);
        char* arguments[] = {program_.data(), mode.data(), const_cast<char*>(own.c_str()),
                             const_cast<char*>(parent.c_str()), nullptr};
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, program_.c_str(), &actions, &attributes, arguments, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(theirs);
        if (spawned != 0) {
            close(ends[0]);
            return Start::Failed;
        }
        socket_ = ends[0];
        child_ = child;
        ++elements_->generation;
        elements_->released.clear();

        const auto ready = await_reply(Clock::now() + kStartLimit, [](const ProbeProcessReply& r) {
            return std::holds_alternative<ReadyReply>(r);
        });
        if (!ready) {
            stop(true);
            return Start::Failed;
        }
        no_bus_ = !std::get<ReadyReply>(*ready).probing;
        if (no_bus_) {
            stop(false);
            return Start::NoProbing;
        }
        if (!listening_ && !send(ListenRequest{false})) {
            stop(true);
            return Start::Failed;
        }
        pause_ = kFirstPause;
        watch_events();
        return Start::Probing;
    }

    void watch_events() {
        source_ =
            g_unix_fd_source_new(socket_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(source_, G_SOURCE_FUNC(&ProbeProcess::on_readable), this, nullptr);
        g_source_attach(source_, context_);
    }

    static gboolean on_readable(gint, GIOCondition, gpointer self) {
        return static_cast<ProbeProcess*>(self)->take_events() ? G_SOURCE_CONTINUE
                                                               : G_SOURCE_REMOVE;
    }

    // Between calls only events come; a late answer to a call that gave up is dropped.
    bool take_events() {
        std::optional<ProbeProcessReply> late;
        bool sound = true;
        const SocketState state =
            read_frames([](const ProbeProcessReply&) { return false; }, late, sound);
        if (state == SocketState::Open && sound) return true;
        fail();
        return false;
    }

    // The frames waiting now: events passed on, the first answer `wanted` accepts kept in
    // `found`, others dropped; `sound` false once a frame was malformed.
    template <class Wanted>
    SocketState read_frames(Wanted wanted, std::optional<ProbeProcessReply>& found, bool& sound) {
        return drain_frames(socket_, reader_, [&](SecureBytes frame) {
            auto reply = decode_probe_reply(frame);
            if (!reply) {
                sound = false;
            } else if (const auto* event = std::get_if<EventReply>(&*reply)) {
                on_event_(event->event);
            } else if (!found && wanted(*reply)) {
                found = std::move(reply);
            }
        });
    }

    bool send(const ProbeProcessRequest& request) {
        const SecureBytes frame = encode_probe_request(request);
        return send_frame(socket_, frame, Clock::now() + kCallLimit);
    }

    // The request, after the releases held back since the last one, and its answer.
    std::optional<ProbeProcessReply> exchange(const ProbeProcessRequest& request,
                                              std::uint32_t call) {
        const auto deadline = Clock::now() + kCallLimit;
        std::vector<std::uint32_t> released = std::exchange(elements_->released, {});
        for (const std::uint32_t element : released) {
            if (!send(ReleaseRequest{element})) return failed();
        }
        if (!send(request)) return failed();
        auto reply = await_reply(deadline, [call](const ProbeProcessReply& r) {
            if (const auto* probed = std::get_if<ProbedReply>(&r)) return probed->call == call;
            if (const auto* read = std::get_if<ReadReply>(&r)) return read->call == call;
            if (const auto* secrecy = std::get_if<SecrecyReply>(&r)) return secrecy->call == call;
            return false;
        });
        if (!reply) return failed();
        // An answer of the wrong kind to this call is as bad as none.
        const bool fits = std::holds_alternative<ProbeRequest>(request)
                              ? std::holds_alternative<ProbedReply>(*reply)
                          : std::holds_alternative<ReadRequest>(request)
                              ? std::holds_alternative<ReadReply>(*reply)
                              : std::holds_alternative<SecrecyReply>(*reply);
        if (!fits) return failed();
        return reply;
    }

    // Frames until one `wanted` accepts, passing events on; nothing when the socket closed, a
    // frame was malformed, or the deadline passed.
    template <class Wanted>
    std::optional<ProbeProcessReply> await_reply(Clock::time_point deadline, Wanted wanted) {
        std::optional<ProbeProcessReply> found;
        bool sound = true;
        for (;;) {
            const SocketState state = read_frames(wanted, found, sound);
            if (!sound) return std::nullopt;
            if (found) return found;
            if (state == SocketState::Closed) return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd wait{socket_, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return std::nullopt;
        }
    }

    std::nullopt_t failed() {
        fail();
        return std::nullopt;
    }

    void fail() {
        stop(true);
        pause_after_failure();
    }

    void pause_after_failure() {
        next_start_ = Clock::now() + pause_;
        pause_ = std::min(pause_ * 2, kLongestPause);
    }

    // Closing the socket ends the process; one that fails or no longer answers is killed.
    void stop(bool kill_now) {
        if (source_ != nullptr) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
        reader_ = ProbeFrameReader();
        ++elements_->generation;
        elements_->released.clear();
        if (child_ <= 0) return;
        if (kill_now) kill(child_, SIGKILL);
        const auto deadline = Clock::now() + kEndLimit;
        for (;;) {
            const pid_t ended = waitpid(child_, nullptr, WNOHANG);
            if (ended == child_ || (ended < 0 && errno != EINTR)) break;
            if (ended == 0 && Clock::now() >= deadline) {
                kill(child_, SIGKILL);
                static_cast<void>(wait_for_program(child_));
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        child_ = 0;
    }

    GMainContext* context_;
    std::function<void(AccessEvent)> on_event_;
    pid_t own_pid_;
    std::string program_;
    // The process's probe listens from its start.
    bool listening_ = true;
    // Whether the last process that came up found no accessibility bus to probe; none that came
    // up yet tells nothing.
    bool no_bus_ = false;
    int socket_ = -1;
    pid_t child_ = 0;
    GSource* source_ = nullptr;
    ProbeFrameReader reader_;
    std::shared_ptr<Elements> elements_;
    std::uint32_t last_call_ = 0;
    Clock::time_point next_start_{};
    std::chrono::milliseconds pause_ = kFirstPause;
};

}  // namespace

std::unique_ptr<SelectionProbe> make_probe_process(GMainContext* context,
                                                   std::function<void(AccessEvent)> on_event,
                                                   pid_t own_pid, std::string program) {
    auto process =
        std::make_unique<ProbeProcess>(context, std::move(on_event), own_pid, std::move(program));
    if (process->start_first() == ProbeProcess::Start::NoProbing) return nullptr;
    return process;
}

}  // namespace velmir::desktop
