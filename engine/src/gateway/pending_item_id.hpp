#pragma once
// An item id worked out on a thread of its own while the operation does its other work before it
// asks for a key (identity, certificate, connection), and waited for only when the request that
// carries it is written. The thread never outlives the value: whoever drops it waits for it.

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace velmir::engine {

inline constexpr const char* kItemIdThreadName = "velmir-item-id";

class PendingItemId {
  public:
    using Work = std::function<std::optional<std::string>()>;

    // Starts `work` on the "velmir-item-id" thread; when no thread can be started, it runs on the
    // first get() instead.
    explicit PendingItemId(Work work);
    ~PendingItemId();
    PendingItemId(const PendingItemId&) = delete;
    PendingItemId& operator=(const PendingItemId&) = delete;

    // The id, waited for on the first call; none when the work failed.
    const std::optional<std::string>& get();

  private:
    Work work_;
    std::optional<std::string> id_;
    std::thread thread_;
    bool done_ = false;
};

}  // namespace velmir::engine
