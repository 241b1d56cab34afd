#pragma once
// A handler without SA_RESTART: a blocked call returns early, with EINTR or with what it had
// moved so far, as it would in a program that handles signals.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velmir::test {

class Interrupter {
  public:
    Interrupter() {
        struct sigaction action {};
        action.sa_handler = [](int) { delivered_.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &kept_);
    }
    ~Interrupter() {
        stop();
        ::sigaction(SIGUSR1, &kept_, nullptr);
    }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    // Keeps signalling `target` until stopped.
    void aim_at(pthread_t target) {
        thread_ = std::thread([this, target] {
            while (!stopped_.load()) {
                ::pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void stop() {
        stopped_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // How many signals the handler has taken so far, in any thread.
    static int delivered() { return delivered_.load(); }

  private:
    static inline std::atomic<int> delivered_{0};
    struct sigaction kept_ {};
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

}  // namespace velmir::test
