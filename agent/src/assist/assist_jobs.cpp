/*
 * Runs the assist worker's jobs on detached threads and lets the agent's end wait for them.
 * start_job_thread counts a job in before it creates the thread, job_thread runs the body and
 * counts it out, and wait_for_job_threads sleeps until the shared count is zero. run_assist_job is
 * the work of such a body: it picks the core call by the job's type, sends the result on the
 * channel and then posts JobDone to the worker's queue.
 */
#include "assist/assist_jobs.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace velmir::agent::assist {
namespace {

constexpr std::size_t kJobStack = 2 * 1024 * 1024;

// The job threads running now, for the agent's end to wait for.
struct JobsRunning {
    std::mutex mutex;
    std::condition_variable none;
    std::size_t count = 0;
};

JobsRunning& jobs_running() {
    // Never destroyed: a job may end after the process's static objects have gone.
    static JobsRunning& running = *new JobsRunning;
    return running;
}

void job_ended() {
    JobsRunning& running = jobs_running();
    const std::lock_guard lock(running.mutex);
    if (--running.count == 0) running.none.notify_all();
}

void* job_thread(void* data) {
    {
        // The inner block destroys the body, with all it captured, before job_ended counts the
        // thread out; otherwise the waiter could go on while captured objects were still being
        // destroyed.
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
        (*body)();
    }
    job_ended();
    return nullptr;
}

}  // namespace

bool start_job_thread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    {
        JobsRunning& running = jobs_running();
        const std::lock_guard lock(running.mutex);
        // Counted before the thread exists: a quick job could otherwise end first and take the
        // unsigned count below zero.
        ++running.count;
    }
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, kJobStack) == 0 &&
                         pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attributes, job_thread, owned.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        // No thread took the body, so `owned` still frees it; the count must go back, or a later
        // wait would run to its limit.
        job_ended();
        return false;
    }
    (void)owned.release();
    pthread_setname_np(thread, "velmir-assist-j");
    return true;
}

bool wait_for_job_threads(std::chrono::milliseconds limit) {
    JobsRunning& running = jobs_running();
    std::unique_lock lock(running.mutex);
    return running.none.wait_for(lock, limit, [&] { return running.count == 0; });
}

void run_assist_job(AssistJob job, AssistCores& cores, JobReturn& back) {
    AssistJobResult outcome = std::visit(
        [&cores](auto& work) -> AssistJobResult {
            using T = std::decay_t<decltype(work)>;
            if constexpr (std::is_same_v<T, job::LoadGroups>) {
                return result::Groups{cores.load_groups(), work.user_id};
            } else if constexpr (std::is_same_v<T, job::Encrypt>) {
                auto token = cores.encrypt(work.text, work.group_id);
                return result::Encrypted{std::move(token), work.generation};
            } else {
                return result::Decrypted{cores.decrypt(work.token), work.generation};
            }
        },
        job);
    // A worker that has ended takes no more results: the texts go with `outcome`, wiped.
    auto queue = back.queue.lock();
    if (!queue) return;
    // Sent before the post, so that a worker woken by JobDone finds the result already in the
    // channel.
    back.results.send(std::move(outcome));
    queue->post(WorkerMessage::JobDone);
}

}  // namespace velmir::agent::assist
