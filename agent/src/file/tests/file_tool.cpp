// One file run of the agent's own file code from the command line, for the tests that kill a run
// and for the benchmark: copied beside an engine as velmir-agent (signed like the agent), it
// reaches that engine as the agent does.
//
//   velmir-agent <path> <bearer> <user id> [group id]
//
// Prints the run's reply, or the error's code, on standard output; exits 0 on success. SIGUSR1
// cancels the run, as the agent's cancel command does.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "file/file_choice.hpp"
#include "file/file_job.hpp"

namespace {

velmir::agent::FileJobState* cancelled_job = nullptr;

extern "C" void cancel_run(int) {
    if (cancelled_job != nullptr) cancelled_job->request_cancel();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmir::agent;
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    if (argc < 4) {
        std::fputs("usage: velmir-agent <path> <bearer> <user id> [group id]\n", stderr);
        return 2;
    }
    const auto engine = velmir::ipc_pipe::default_engine_client_config();
    account::SessionStore session;
    FileState state;
    (void)session.sign_in(
        account::DashboardSignIn{account::SessionToken(argv[2]), argv[3], "file-tool@example.org"},
        account::SignInMethod::Password);
    file::store_chosen_file(state, file::inspect_dropped_paths({argv[1]}));
    cancelled_job = &state.job;
    std::signal(SIGUSR1, cancel_run);
    std::optional<std::string> group;
    if (argc > 4) group = argv[4];
    auto reply = file::file_run_job({engine, session, state}, group);
    if (!reply) {
        std::printf("%s\n",
                    std::string(engine_client::command_error_text(reply.error().code)).c_str());
        return 1;
    }
    std::printf("%s\n", file::file_run_reply_json(*reply).dump().c_str());
    return 0;
}
