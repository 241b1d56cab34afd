#pragma once
// One agent per user session. The first launch holds an exclusive lock on a file in the user's
// runtime folder and listens on a socket beside it (mode 0600); a later launch finds the lock
// taken, hands its working folder and arguments to the first over the socket (NUL between them,
// since a file name may hold any other byte) and ends with exit code 0. Both ends check that the
// other runs under the same user.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "runtime_folder.hpp"
#include "shell-fw/app.hpp"

namespace velmir::agent {

// What a later launch handed over: its arguments (program path first) and working folder.
using SecondInstanceHandler =
    std::function<void(const shell_fw::AppHandle&, const std::vector<std::string>& arguments,
                       const std::string& folder)>;

// This process's working folder; empty when it cannot be had.
std::string working_folder();

// The payload: the working folder, then each argument, NUL between them, no terminator.
std::string encode_hand_over(const std::string& folder, const std::vector<std::string>& arguments);
// Splits a payload; none for an empty one.
std::optional<std::pair<std::string, std::vector<std::string>>> decode_hand_over(
    std::string_view payload);

class SingleInstanceLock final : public shell_fw::SingleInstance {
  public:
    // `folder` is the user's runtime folder; none runs every launch as an ordinary instance.
    SingleInstanceLock(std::optional<std::filesystem::path> folder, std::string identifier,
                       std::vector<std::string> arguments, SecondInstanceHandler on_second);
    ~SingleInstanceLock() override;

    bool start(const shell_fw::AppHandle& app) override;
    void stop() noexcept override;

    const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

  private:
    bool hand_over();
    bool listen();
    void serve(const shell_fw::AppHandle& app);

    std::optional<std::filesystem::path> folder_;
    std::filesystem::path lock_path_;
    std::filesystem::path socket_path_;
    std::vector<std::string> arguments_;
    SecondInstanceHandler on_second_;
    UniqueFd lock_;
    UniqueFd listener_socket_;
    UniqueFd wake_;  // an eventfd: set, it ends the listener thread
    std::thread listener_;
};

}  // namespace velmir::agent
