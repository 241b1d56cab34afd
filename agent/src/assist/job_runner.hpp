#pragma once
// The worker's side of the jobs: each started on a thread of its own, its result taken back on
// the worker's thread once the worker's queue says one came.

#include <memory>
#include <optional>

#include "assist/assist_jobs.hpp"
#include "assist/assist_ports.hpp"
#include "assist/worker_queue.hpp"

namespace velmir::agent::assist {

class JobRunner {
  public:
    JobRunner(JobStarter start, std::shared_ptr<AssistCores> cores,
              const std::shared_ptr<WorkerQueue>& queue);

    // False when no thread could be made: the job never ran and no result will come.
    bool start(AssistJob job);
    // The next result of a job that ended, if any.
    std::optional<AssistJobResult> take_result();

  private:
    JobStarter start_;
    std::shared_ptr<AssistCores> cores_;
    // Shared with the jobs, which may outlive the worker.
    std::shared_ptr<JobReturn> back_;
};

}  // namespace velmir::agent::assist
