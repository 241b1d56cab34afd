#pragma once
// Runs the built engine program the way a person or the service manager does, from a copy in a
// temporary folder of the test's own (its ".env" and its development socket lie beside it), with
// an environment the test gives in full.
//
// A run can be isolated in a mount namespace of its own: a folder of the test's bound over the
// account's home (where the OS key store and the TPM key files live), so no test touches the
// account's real store, and optionally a folder of the test's bound over the journal's socket
// folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace velmir::test {

using Environment = std::map<std::string, std::string>;

struct RunOptions {
    // Bound over the account's home: the runs of one test share it (and so their key store).
    // Needed by every run that makes or opens an identity.
    std::optional<std::string> account_home;
    // Bound over /run/systemd/journal, so the journal's socket is the test's.
    std::optional<std::string> journal_folder;
    // Standard output or standard error is a pipe whose reader is already gone.
    bool output_closed = false;
    bool errors_closed = false;
};

struct RunResult {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// The warning a development build writes before every command but help and version.
inline constexpr std::string_view kDevelopmentWarning =
    "warning: the crypto module is not a validated build; a development build runs anyway\n";

// The test's own copy of velmir-engine.
class EngineCopy {
  public:
    EngineCopy();
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::string program() const { return (folder_.path() / "velmir-engine").string(); }
    // A file of the test's, in the program's folder.
    std::string join(const std::string& name) const { return folder_.join(name); }
    void write_file(const std::string& name, std::string_view bytes) const;
    // velmir-host, signed, beside the engine: the client the engine lets in.
    void add_host() const;

  private:
    TempFolder folder_;
};

// The environment every run starts from: no TPM (an unreachable simulator) and nothing else.
Environment base_environment();

// The same for the long tables that run the program once per row through one code path: the
// sanitizer's leak scan at exit, half of each run's time, is left to the other tests.
Environment table_environment();

// Runs to the end (at most `limit`), collecting standard output and standard error.
RunResult run_engine(const EngineCopy& copy, const std::vector<std::string>& arguments,
                     const Environment& environment = base_environment(),
                     const RunOptions& options = {},
                     std::chrono::seconds limit = std::chrono::seconds(60));

// A long-running engine: started, watched, signalled, waited for.
class EngineProcess {
  public:
    EngineProcess(const EngineCopy& copy, const std::vector<std::string>& arguments,
                  const Environment& environment = base_environment(),
                  const RunOptions& options = {});
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard error until it holds `text` or the time is up; true when it does.
    bool wait_for_error_text(std::string_view text,
                             std::chrono::seconds limit = std::chrono::seconds(30));
    void signal(int number) const;
    // Waits for the end (sending SIGKILL after `limit`) and gives everything it wrote.
    RunResult wait(std::chrono::seconds limit = std::chrono::seconds(30));

  private:
    void read_available(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<RunResult> ended_;
};

// One native-messaging exchange through the copy's velmir-host (add_host): the request's frame
// in, the body of the host's one reply frame out; a failure of the test when the host does not
// exit 0 or answers anything but one frame.
std::string host_exchange(const EngineCopy& copy, std::string_view request);

// Waits, on the kernel's word about its folder, until `path` exists, for at most `limit`; true
// when it does.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit);

// Whether this machine lets a test give a process a mount namespace of its own; when not, tests
// that need one skip.
bool mount_namespaces_available();

}  // namespace velmir::test
