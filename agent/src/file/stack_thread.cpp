#include "file/stack_thread.hpp"

namespace velmir::agent::file {
namespace {

void* run_body(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

bool StackThread::start(std::function<void()> body, std::size_t stack) {
    body_ = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    const bool started = pthread_attr_setstacksize(&attributes, stack) == 0 &&
                         pthread_create(&thread_, &attributes, run_body, body_.get()) == 0;
    pthread_attr_destroy(&attributes);
    running_ = started;
    return started;
}

void StackThread::join() {
    if (running_) {
        pthread_join(thread_, nullptr);
        running_ = false;
    }
}

}  // namespace velmir::agent::file
