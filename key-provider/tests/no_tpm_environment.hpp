#pragma once
// For the life of one test, points the environment's TPM setting at a loopback port where nothing
// listens, so that code reaching for the machine's TPM finds none whatever the host has, and no
// test ever touches a real TPM. The earlier setting comes back afterwards.

#include <stdlib.h>

#include <optional>
#include <string>

namespace velmir::test {

class NoTpmEnvironment {
  public:
    NoTpmEnvironment() {
        if (const char* value = ::getenv(kVariable)) earlier_ = value;
        ::setenv(kVariable, "swtpm:host=127.0.0.1,port=1", 1);
    }
    ~NoTpmEnvironment() {
        if (earlier_) {
            ::setenv(kVariable, earlier_->c_str(), 1);
        } else {
            ::unsetenv(kVariable);
        }
    }
    NoTpmEnvironment(const NoTpmEnvironment&) = delete;
    NoTpmEnvironment& operator=(const NoTpmEnvironment&) = delete;

  private:
    // Read before "TCTI", so it wins over whatever the host sets there.
    static constexpr const char* kVariable = "TPM2TOOLS_TCTI";
    std::optional<std::string> earlier_;
};

}  // namespace velmir::test
