#pragma once
// For the life of one test, points the environment's TPM setting (what the TPM code of this
// process reads when it is given no TCTI of its own) at the given TCTI. The earlier setting comes
// back afterwards.

#include <stdlib.h>

#include <optional>
#include <string>

namespace velmir::test {

class TpmSetting {
  public:
    explicit TpmSetting(const std::string& tcti) {
        if (const char* value = ::getenv(kVariable)) earlier_ = value;
        ::setenv(kVariable, tcti.c_str(), 1);
    }
    ~TpmSetting() {
        if (earlier_) {
            ::setenv(kVariable, earlier_->c_str(), 1);
        } else {
            ::unsetenv(kVariable);
        }
    }
    TpmSetting(const TpmSetting&) = delete;
    TpmSetting& operator=(const TpmSetting&) = delete;

  private:
    // Read before "TCTI", so it wins over whatever the host sets there.
    static constexpr const char* kVariable = "TPM2TOOLS_TCTI";
    std::optional<std::string> earlier_;
};

}  // namespace velmir::test
