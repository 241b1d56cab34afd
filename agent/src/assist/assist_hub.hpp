#pragma once
// Desktop Assist's one shared record, managed by the app before any window exists: what the
// worker, the commands and start-up share: the store, the popup's view board, the preferences,
// and the slot through which commands reach the worker. Commands reach it through the app handle
// (app.state<assist::AssistHub>()); safe from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "assist/assist_command.hpp"
#include "assist/assist_ports.hpp"
#include "assist/assist_store.hpp"
#include "assist/view_board.hpp"
#include "assist/worker_queue.hpp"
#include "wait_turns.hpp"

namespace velmir::agent::assist {

class AssistHub {
  public:
    // Start-up's: the worker reads and writes the preferences of `store`.
    explicit AssistHub(std::shared_ptr<AssistStore> store);
    // A worker's own preferences, without a store (tests of the worker alone).
    explicit AssistHub(std::shared_ptr<AssistPrefsPort> prefs) : prefs_(std::move(prefs)) {}
    AssistHub(const AssistHub&) = delete;
    AssistHub& operator=(const AssistHub&) = delete;
    // A worker nobody stopped is left to the process's end.
    ~AssistHub() {
        if (thread_.joinable()) thread_.detach();
    }

    AssistStore& store() const noexcept { return *store_; }

    ViewBoard& board() noexcept { return board_; }
    // The popup's long polls of the board (`assist_wait`).
    WaitTurns& view_waits() noexcept { return view_waits_; }
    AssistPrefsPort& prefs() noexcept { return *prefs_; }

    // Set once by start-up when the worker reported in time.
    void fill_slot(std::shared_ptr<Channel<AssistCommand>> commands,
                   std::weak_ptr<WorkerQueue> queue);
    // Queues the command and wakes the worker; dropped when no worker is registered or it ended.
    void send(AssistCommand command);

    // The worker's thread and queue, kept so that the agent's end can stop it and wait for it,
    // whether or not its slot was ever filled.
    void keep_thread(std::thread worker, std::weak_ptr<WorkerQueue> queue);
    // Asks the worker to end and waits until it did: it gives back the shortcuts, the bus's
    // listener and the popup before the process tears down what they use. Any thread but the
    // worker's; once only matters, later calls do nothing.
    void stop_worker();

    // Set-up connects the worker once it reported its start: from then on a change of the
    // preferences queues the worker's re-reading of them and never blocks. Until then (and for
    // good when the worker never started) the notices are dropped, and false says so.
    void connect_worker();
    bool notify_prefs_changed();

  private:
    std::shared_ptr<AssistStore> store_;
    ViewBoard board_;
    WaitTurns view_waits_;
    std::shared_ptr<AssistPrefsPort> prefs_;
    mutable std::mutex slot_mutex_;
    std::shared_ptr<Channel<AssistCommand>> commands_;
    std::weak_ptr<WorkerQueue> queue_;
    std::thread thread_;
    bool worker_connected_ = false;  // under slot_mutex_
};

// The worker's view of the saved preferences and the status flags.
std::shared_ptr<AssistPrefsPort> store_prefs(std::shared_ptr<AssistStore> store);

}  // namespace velmir::agent::assist
