#pragma once
// What a window manager and a user do to the X server from outside the app.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmir::test {

// Sets _NET_WORKAREA on the root window, as a window manager does for its panels.
bool publish_work_area(long x, long y, long width, long height);
// Moves the pointer to a place on the screen.
bool put_pointer(int x, int y);
// The X server time a toolkit gave the window manager for the user's last press in a top-level
// window (_NET_WM_USER_TIME, on the window that _NET_WM_USER_TIME_WINDOW names, else on the
// top-level window); 0 when it gave none.
std::uint32_t user_time_of(std::uint64_t xid);

// A startup-notification message: its type ("new", "remove") and its KEY=VALUE fields, the
// values unquoted and unescaped.
struct StartupMessage {
    std::string type;
    std::map<std::string, std::string> fields;
    friend bool operator==(const StartupMessage&, const StartupMessage&) = default;
};

// The startup-notification messages sent to the root window, in the order they came, from the
// object's making until it goes. Reads them on a thread of its own.
class StartupMessages {
  public:
    StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;
    ~StartupMessages();
    bool ok() const noexcept { return display_ != nullptr; }
    std::vector<StartupMessage> messages() const;

  private:
    void run();

    void* display_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<StartupMessage> messages_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A reparenting window manager that frames a window as a busy desktop can show it to the program:
// the window goes into a frame at the screen's corner and is moved inside it by `border`; once
// `may_place` says so, the frame goes where the window asked to be and the window is mapped, and
// no ConfigureNotify tells the window of that move. Other requests are granted as asked. Runs on
// a thread of its own while it lives.
class LateFramingManager {
  public:
    LateFramingManager(int border, std::function<bool()> may_place);
    LateFramingManager(const LateFramingManager&) = delete;
    LateFramingManager& operator=(const LateFramingManager&) = delete;
    ~LateFramingManager();
    // Whether it holds the screen: no other manager ran.
    bool ok() const noexcept { return ok_; }

  private:
    void run();

    int border_;
    std::function<bool()> may_place_;
    void* display_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velmir::test
