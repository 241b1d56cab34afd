#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace velmir::agent {

// Callers that ask for the same thing while it is being fetched all wait for that one fetch and
// get its answer, rather than each sending a request of its own. Things of different keys are
// fetched apart. The lock is held only to look a fetch up and to retire it, never while one runs.
template <class Key, class Answer>
class SharedFetch {
  public:
    // Runs `fetch` on the calling thread when no fetch of `key` is in flight; otherwise waits for
    // the one in flight. Either way gives that fetch's answer (or rethrows what it threw).
    template <class Fetch>
    Answer get(const Key& key, Fetch&& fetch) {
        std::promise<Answer> promise;
        std::shared_future<Answer> answer;
        bool mine = false;
        {
            std::lock_guard lock(mutex_);
            const auto found =
                std::find_if(flights_.begin(), flights_.end(),
                             [&](const Flight& flight) { return flight.key == key; });
            if (found != flights_.end()) {
                answer = found->answer;
                ++found->callers;
            } else {
                answer = promise.get_future().share();
                flights_.push_back({key, answer, 1});
                mine = true;
            }
        }
        if (!mine) return answer.get();
        try {
            promise.set_value(std::forward<Fetch>(fetch)());
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        {
            std::lock_guard lock(mutex_);
            std::erase_if(flights_, [&](const Flight& flight) { return flight.key == key; });
        }
        return answer.get();
    }

    // How many callers the fetch of `key` in flight serves so far; 0 when none is in flight.
    std::size_t callers(const Key& key) const {
        std::lock_guard lock(mutex_);
        for (const Flight& flight : flights_) {
            if (flight.key == key) return flight.callers;
        }
        return 0;
    }

  private:
    struct Flight {
        Key key;
        std::shared_future<Answer> answer;
        std::size_t callers = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Flight> flights_;
};

}  // namespace velmir::agent
