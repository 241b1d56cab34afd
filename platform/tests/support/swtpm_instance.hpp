#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velmir::platform::testing {

// A TPM 2.0 simulator of its own for one test: a fresh state folder (so its own seeds, like
// another machine), two loopback ports bound here before it starts, stopped with the object.
class SwtpmInstance {
  public:
    SwtpmInstance();
    SwtpmInstance(const SwtpmInstance&) = delete;
    SwtpmInstance& operator=(const SwtpmInstance&) = delete;
    ~SwtpmInstance();

    // "swtpm:host=127.0.0.1,port=N" for the TCTI loader.
    [[nodiscard]] std::string tcti() const;

  private:
    bool try_start();
    void stop();

    std::filesystem::path state_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

// A TCTI that points at a loopback port nobody listens on: a machine without a TPM.
[[nodiscard]] std::string unreachable_tcti();

// A fresh private temporary folder, removed with the object.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace velmir::platform::testing
