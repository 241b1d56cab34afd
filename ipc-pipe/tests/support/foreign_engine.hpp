#pragma once
// The engine double run by another account: a child process that takes the uid and gid given,
// then serves a ScriptedEngine until the test is done with it. Needs root.

#include <sys/types.h>

#include <string>

namespace velmir::test {

// The account the foreign engine runs under ("nobody" on Debian).
inline constexpr uid_t foreign_uid = 65534;
inline constexpr gid_t foreign_gid = 65534;

class ForeignEngine {
  public:
    // Starts the child and waits until it listens on `socket_path`, whose folder the foreign
    // account must be able to write.
    explicit ForeignEngine(const std::string& socket_path);
    ~ForeignEngine();
    ForeignEngine(const ForeignEngine&) = delete;
    ForeignEngine& operator=(const ForeignEngine&) = delete;

    bool listening() const { return listening_; }
    // Stops the child and gives the number of requests it read, -1 when it failed.
    int finish();

  private:
    pid_t pid_ = -1;
    int control_ = -1;  // closing it stops the child
    int result_ = -1;
    bool listening_ = false;
};

}  // namespace velmir::test
