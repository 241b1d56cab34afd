#pragma once
// For the life of one test, points the environment's TPM setting at a loopback port where nothing
// listens, so that code reaching for the machine's TPM finds none whatever the host has, and no
// test ever touches a real TPM. The earlier setting comes back afterwards.

#include "tpm_setting.hpp"

namespace velmir::test {

class NoTpmEnvironment : public TpmSetting {
  public:
    NoTpmEnvironment() : TpmSetting("swtpm:host=127.0.0.1,port=1") {}
};

}  // namespace velmir::test
