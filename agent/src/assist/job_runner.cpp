/*
 * Packs each job with the cores and the shared return channel, so that its thread needs nothing
 * from this object.
 */
#include "assist/job_runner.hpp"

#include <utility>

namespace velmir::agent::assist {

JobRunner::JobRunner(JobStarter start, std::shared_ptr<AssistCores> cores,
                     const std::shared_ptr<WorkerQueue>& queue)
    : start_(std::move(start)), cores_(std::move(cores)), back_(std::make_shared<JobReturn>()) {
    back_->queue = queue;
}

bool JobRunner::start(AssistJob job) {
    // The job dereferences `cores` unchecked, so it must be set before one starts.
    return start_([job = std::move(job), cores = cores_, back = back_]() mutable {
        run_assist_job(std::move(job), *cores, *back);
    });
}

std::optional<AssistJobResult> JobRunner::take_result() {
    return back_->results.try_take();
}

}  // namespace velmir::agent::assist
