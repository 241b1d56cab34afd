// The bodies of the file commands. file_progress and file_cancel are answered inside the
// dispatcher call from the job's counters.
#include "commands/file.hpp"

#include "commands/command_call.hpp"

namespace velmir::agent {

CommandReply file_progress_command(CommandCall& call) {
    const FileJobState& job = call.state().file.job;
    return nlohmann::json{
        {"running", job.running.load()}, {"done", job.done.load()}, {"total", job.total.load()}};
}

CommandReply file_cancel_command(CommandCall& call) {
    call.state().file.job.cancel.store(true);
    return nlohmann::json(nullptr);
}

}  // namespace velmir::agent
