#pragma once
// What the diagnosis's tests stand on: a private message bus with a stand-in service manager,
// journal files made by the system's own journal tools, and small programs written on the spot.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmir::test {

// A dbus-daemon on a socket in `folder` and, on it, the stand-in manager (python3-dbus) with the
// engine's unit. While it lives the process's DBUS_SYSTEM_BUS_ADDRESS names this bus. Throws
// std::runtime_error when either does not come up.
class StandInServiceManager {
  public:
    explicit StandInServiceManager(const std::string& folder);
    ~StandInServiceManager();
    StandInServiceManager(const StandInServiceManager&) = delete;
    StandInServiceManager& operator=(const StandInServiceManager&) = delete;

    // What the unit reports from now on.
    void set_unit(std::string_view load_state, std::string_view active_state);
    const std::string& address() const { return address_; }

  private:
    std::string state_file_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t manager_pid_ = -1;
    int manager_output_ = -1;
};

// One journal record: its wall-clock time in microseconds and its fields, any bytes as values.
struct JournalRecord {
    std::uint64_t realtime_us = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

// A journal file at `path` (ending in ".journal") holding the records, written by
// systemd-journal-remote from the journal's export form. Throws std::runtime_error on failure.
void write_journal(const std::string& path, const std::vector<JournalRecord>& records);

// An executable shell script at `path`.
void write_script(const std::string& path, const std::string& body);

// Whether a process of this id is alive (a zombie is not).
bool process_exists(pid_t pid);

}  // namespace velmir::test
