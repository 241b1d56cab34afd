#include "platform/process_hardening.hpp"

#include <errno.h>
#include <fcntl.h>
#include <seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace velmir::platform {
namespace {

// Debian 12's kernel headers predate the memory-deny-write-execute controls (Linux 6.3).
#ifndef PR_SET_MDWE
constexpr int PR_SET_MDWE = 65;
constexpr int PR_GET_MDWE = 66;
constexpr unsigned long PR_MDWE_REFUSE_EXEC_GAIN = 1;
#endif

bool set_not_dumpable() {
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool set_no_core_files() {
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

bool set_no_new_privileges() {
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// A kernel without the control answers EINVAL: there is nothing to apply.
bool set_write_xor_execute() {
    if (::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) == 0) return true;
    return errno == EINVAL && ::prctl(PR_GET_MDWE, 0, 0, 0, 0) < 0 && errno == EINVAL;
}

// Every thread of the process, present and future, is refused starting a program and reaching
// into another process (tracing it, reading or writing its memory): the service keeps
// CAP_SYS_PTRACE only to open its callers' /proc entries. A system call of another architecture
// ends the process (libseccomp's default for a foreign architecture).
bool refuse_program_starts_and_tracing() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) return false;
    bool loaded = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (const int call : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace),
                           SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev)}) {
        loaded = loaded && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
    }
    loaded = loaded && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return loaded;
}

// Without the filter an empty path is simply not found; with it the call is refused before the
// path is looked at. Nothing can start either way.
bool program_start_refused() {
    char* const no_arguments[] = {nullptr};
    errno = 0;
    const long execve_result = ::syscall(SYS_execve, "", no_arguments, no_arguments);
    const bool execve_refused = execve_result == -1 && errno == EPERM;
    errno = 0;
    const long execveat_result =
        ::syscall(SYS_execveat, AT_FDCWD, "", no_arguments, no_arguments, 0);
    const bool execveat_refused = execveat_result == -1 && errno == EPERM;
    return execve_refused && execveat_refused;
}

// Each call is made so that, unfiltered, it touches nothing and fails with another error:
// process 0 does not exist for ptrace (ESRCH), and the flags of process_vm_readv and
// process_vm_writev must be 0 (EINVAL). Only the filter answers EPERM.
bool other_processes_closed() {
    const auto refused = [](long result) { return result == -1 && errno == EPERM; };
    errno = 0;
    const bool trace = refused(::syscall(SYS_ptrace, PTRACE_PEEKDATA, 0, nullptr, nullptr));
    errno = 0;
    const bool read = refused(::syscall(SYS_process_vm_readv, 0, nullptr, 0, nullptr, 0, 1));
    errno = 0;
    const bool write = refused(::syscall(SYS_process_vm_writev, 0, nullptr, 0, nullptr, 0, 1));
    return trace && read && write;
}

bool write_xor_execute_in_force() {
    const int flags = ::prctl(PR_GET_MDWE, 0, 0, 0, 0);
    if (flags < 0) return errno == EINVAL;  // the kernel lacks the control
    return (static_cast<unsigned long>(flags) & PR_MDWE_REFUSE_EXEC_GAIN) != 0;
}

bool no_core_files() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0;
}

}  // namespace

bool apply_process_hardening() {
    return set_not_dumpable() && set_no_core_files() && set_no_new_privileges() &&
           set_write_xor_execute() && refuse_program_starts_and_tracing();
}

HardeningReport check_process_hardening() {
    HardeningReport report;
    report.not_dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    report.no_new_privileges = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    report.no_core_files = no_core_files();
    report.program_start_refused = program_start_refused();
    report.other_processes_closed = other_processes_closed();
    report.write_xor_execute = write_xor_execute_in_force();
    report.no_injected_libraries =
        ::getenv("LD_PRELOAD") == nullptr && ::getenv("LD_AUDIT") == nullptr;
    report.not_superuser = ::getuid() != 0 && ::geteuid() != 0;
    return report;
}

}  // namespace velmir::platform
