// The probe process's side: the in-process probe on a main context of its own, its answers and
// events written back as frames.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "desktop/desktop_display.hpp"
#include "desktop/foreground_window.hpp"
#include "desktop/probe_process.hpp"
#include "probe_socket.hpp"

namespace velmir::desktop {
namespace {

// A frame the agent does not read within this long means it no longer listens.
constexpr std::chrono::seconds kWriteLimit{10};
// Elements the agent holds at once are a handful; more means releases were lost.
constexpr std::size_t kMostElements = 64;

class Server {
  public:
    Server(int socket, SelectionProbe& probe) : socket_(socket), probe_(probe) {}

    void send(const ProbeProcessReply& reply) {
        if (!open_) return;
        const SecureBytes frame = encode_probe_reply(reply);
        if (!send_frame(socket_, frame, std::chrono::steady_clock::now() + kWriteLimit))
            open_ = false;
    }

    // Whole frames read now; false once the agent has gone.
    bool serve_waiting() {
        const SocketState state = drain_frames(socket_, reader_, [this](SecureBytes frame) {
            const auto request = decode_probe_request(frame);
            if (!request) {
                open_ = false;
                return;
            }
            std::visit([this](const auto& each) { handle(each); }, *request);
        });
        if (state == SocketState::Closed) open_ = false;
        return open_;
    }

    bool open() const noexcept { return open_; }

  private:
    void handle(const ProbeRequest& request) {
        auto target = request.read_characters == 0
                          ? probe_.probe_focused_selection(request.blocked_programs)
                          : probe_.probe_and_read_focused_selection(request.blocked_programs,
                                                                    request.read_characters);
        ProbedReply reply{request.call, std::nullopt};
        if (target) {
            const std::uint32_t handle = ++last_element_;
            elements_.emplace(handle, std::move(target->element));
            if (elements_.size() > kMostElements) elements_.erase(elements_.begin());
            reply.found = FoundSelection{handle,       target->window, target->anchor, target->pid,
                                         target->mode, target->app,    std::nullopt};
            if (target->text) reply.found->text = std::move(*target->text);
        }
        send(reply);
    }

    void handle(const ReadRequest& request) {
        ReadReply reply{request.call, std::nullopt, SelectionReadFailure::NothingSelected};
        const auto element = elements_.find(request.element);
        if (element != elements_.end()) {
            auto text = probe_.read_selection(element->second, request.max_characters);
            if (text)
                reply.text = std::move(*text);
            else
                reply.failure = text.error();
        }
        send(reply);
    }

    void handle(const SecrecyRequest& request) {
        send(SecrecyReply{request.call, probe_.focus_secrecy()});
    }

    void handle(const ListenRequest& request) { probe_.set_listening(request.on); }

    void handle(const ReleaseRequest& request) { elements_.erase(request.element); }

    int socket_;
    SelectionProbe& probe_;
    ProbeFrameReader reader_;
    std::map<std::uint32_t, TextElement> elements_;
    std::uint32_t last_element_ = 0;
    bool open_ = true;
};

gboolean on_requests(gint, GIOCondition, gpointer server) {
    return static_cast<Server*>(server)->serve_waiting() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Nothing to flush and no one to tell: the accessibility library keeps its connection to the
// very end, and the process's end is the agent's business.
[[noreturn]] void end(int code) {
    std::_Exit(code);
}

// A process id as the agent wrote it; nothing for anything else.
std::optional<pid_t> process_id(std::string_view text) {
    pid_t pid = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

}  // namespace

bool is_probe_process(int argc, char** argv) {
    return argc == 4 && argv[1] == kProbeProcessArgument;
}

void run_probe_process(int argc, char** argv) {
    // Gone with the thread that started it, also when that could not close the socket.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto agent = argc == 4 ? process_id(argv[2]) : std::nullopt;
    const auto parent = argc == 4 ? process_id(argv[3]) : std::nullopt;
    // A parent that died before the death signal was asked for has left this process to another.
    if (!agent || !parent || getppid() != *parent) end(1);
    const int socket = kProbeSocketDescriptor;
    if (fcntl(socket, F_SETFD, FD_CLOEXEC) != 0) end(1);

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::unique_ptr<SelectionProbe> probe;
    Server* server = nullptr;
    auto display = DesktopDisplay::open();
    std::unique_ptr<ForegroundWindow> foreground;
    if (display) {
        foreground = make_x11_foreground_window(*display);
        probe = make_atspi_selection_probe(
            *foreground, context,
            [&server](AccessEvent event) {
                if (server != nullptr) server->send(EventReply{event});
            },
            *agent);
    }
    if (!probe) {
        const SecureBytes frame = encode_probe_reply(ReadyReply{false});
        (void)send_frame(socket, frame, std::chrono::steady_clock::now() + kWriteLimit);
        end(0);
    }
    Server serving(socket, *probe);
    server = &serving;
    serving.send(ReadyReply{true});

    GSource* requests =
        g_unix_fd_source_new(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(requests, G_SOURCE_FUNC(&on_requests), &serving, nullptr);
    g_source_attach(requests, context);
    while (serving.open()) g_main_context_iteration(context, TRUE);
    end(0);
}

}  // namespace velmir::desktop
