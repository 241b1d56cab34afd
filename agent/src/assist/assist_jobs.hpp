#pragma once
// The worker's background work: loading the groups, encrypting a selection, decrypting a token,
// each on a short-lived thread of its own, each ending in one result on the result channel and a
// message that wakes the worker.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "assist/assist_ports.hpp"
#include "assist/worker_queue.hpp"

namespace velmir::agent::assist {

namespace job {
struct LoadGroups {
    std::string user_id;
};
struct Encrypt {
    SecureString text;
    std::string group_id;
    std::uint64_t generation = 0;
};
struct Decrypt {
    SecureString token;
    std::uint64_t generation = 0;
};
}  // namespace job
using AssistJob = std::variant<job::LoadGroups, job::Encrypt, job::Decrypt>;

namespace result {
struct Groups {
    Result<std::vector<AssistProject>, CommandError> outcome;
    std::string user_id;
};
struct Encrypted {
    Result<SecureString, CommandError> outcome;
    std::uint64_t generation = 0;
};
struct Decrypted {
    Result<DecryptedText, CommandError> outcome;
    std::uint64_t generation = 0;
};
}  // namespace result
using AssistJobResult = std::variant<result::Groups, result::Encrypted, result::Decrypted>;

// Where a job hands its result: the channel and the worker's queue, which outlive the job only
// while someone holds them.
struct JobReturn {
    Channel<AssistJobResult> results;
    std::weak_ptr<WorkerQueue> queue;
};

// The body of a job thread: one core call, its result sent, the worker woken.
void run_assist_job(AssistJob job, AssistCores& cores, JobReturn& back);

}  // namespace velmir::agent::assist
