#pragma once
// A private X display for one test process: Xvfb started with -displayfd, so that tests running
// side by side never share or guess a display number. DISPLAY points at it while it lives.

#include <sys/types.h>

#include <string>

namespace velmir::test {

class XvfbDisplay {
  public:
    XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay();

    bool ok() const noexcept { return !name_.empty(); }
    const std::string& name() const noexcept { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Quiet, private surroundings for a toolkit in a test: no accessibility bus, no session bus to
// reach or start, the app's data and cache folders under `home`.
void set_desktop_environment(const std::string& home);

}  // namespace velmir::test
