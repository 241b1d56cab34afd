#include "commands/command_job.hpp"

#include <memory>
#include <utility>

#include "json-read/json_read.hpp"

namespace velmir::agent::commands {
namespace {

// Shared by every copy of the job: the last one to go answers a call nobody answered.
class AnswerWhenDropped {
  public:
    explicit AnswerWhenDropped(shell_fw::Responder responder) : responder_(std::move(responder)) {}
    AnswerWhenDropped(const AnswerWhenDropped&) = delete;
    AnswerWhenDropped& operator=(const AnswerWhenDropped&) = delete;
    ~AnswerWhenDropped() {
        if (!responder_.answered()) {
            responder_.reject(engine_client::command_error_json(
                engine_client::command_error(ipc_proto::ErrorCode::internal)));
        }
    }

    const shell_fw::Responder& responder() const noexcept { return responder_; }

  private:
    shell_fw::Responder responder_;
};

}  // namespace

void answer_call(const shell_fw::Responder& responder, CommandReply reply) {
    if (reply) {
        responder.resolve(*reply);
        // A reply may carry a decrypted text: it does not outlive the answer in freed memory.
        json_read::wipe_texts(*reply);
    } else {
        responder.reject(engine_client::command_error_json(std::move(reply.error())));
    }
}

std::function<void()> command_job(CommandCall call, CommandBody body,
                                  shell_fw::Responder responder) {
    return [call = std::move(call), body,
            answer = std::make_shared<AnswerWhenDropped>(std::move(responder))]() mutable {
        answer_call(answer->responder(), body(call));
    };
}

}  // namespace velmir::agent::commands
