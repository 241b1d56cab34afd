#pragma once

#include <sys/types.h>

#include <string>

#include "temp_folder.hpp"

namespace velmir::test {

// A TPM 2.0 simulator of its own for one test: a fresh state folder (so its own seeds, like
// another machine) on two free loopback ports, stopped with the object.
class SwtpmInstance {
  public:
    SwtpmInstance();
    SwtpmInstance(const SwtpmInstance&) = delete;
    SwtpmInstance& operator=(const SwtpmInstance&) = delete;
    ~SwtpmInstance();

    // "swtpm:host=127.0.0.1,port=N" for the TCTI loader.
    [[nodiscard]] std::string tcti() const;

    // The TPM stops answering: the simulator ends, its ports stay named by tcti().
    void stop();
    // The same TPM answers again on the same ports, with the seeds and keys it had.
    void restart();

  private:
    bool try_start();
    bool start_on(int control);

    TempFolder state_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

// A TCTI that points at a loopback port nobody listens on: a machine without a TPM.
[[nodiscard]] std::string unreachable_tcti();

}  // namespace velmir::test
