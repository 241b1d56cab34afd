#include "assist/assist_jobs.hpp"

#include <pthread.h>

#include <utility>

namespace velmir::agent::assist {
namespace {

constexpr std::size_t kJobStack = 2 * 1024 * 1024;

void* job_thread(void* data) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
    (*body)();
    return nullptr;
}

}  // namespace

bool start_job_thread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, kJobStack) == 0 &&
                         pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attributes, job_thread, owned.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return false;
    (void)owned.release();
    pthread_setname_np(thread, "velmir-assist-j");
    return true;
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
    back.results.send(std::move(outcome));
    queue->post(WorkerMessage::JobDone);
}

}  // namespace velmir::agent::assist
