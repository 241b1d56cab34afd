/*
 * Checks that the hardening takes effect and that its read-back tells a hardened process from an
 * ordinary one. Protections such as the ban on new privileges cannot be taken back, so whatever
 * applies them or changes the environment runs through run_in_child. The lambda there collects
 * every deviation in a string, and the test expects that string to be empty. The last test needs
 * no child, as it only works out holds() on reports filled in by hand.
 */
#include "platform/process_hardening.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.hpp"

namespace velmir::platform {
namespace {

using test::run_in_child;

// Names each protection that is missing; an empty string means none is. not_superuser is left out,
// since it depends on the account running the tests.
std::string describe(const HardeningReport& r) {
    std::string found;
    if (!r.not_dumpable) found += "dumpable; ";
    if (!r.no_new_privileges) found += "new privileges possible; ";
    if (!r.no_core_files) found += "core files allowed; ";
    if (!r.program_start_refused) found += "program starts allowed; ";
    if (!r.other_processes_closed) found += "other processes reachable; ";
    if (!r.write_xor_execute) found += "write-then-execute allowed; ";
    if (!r.no_injected_libraries) found += "injected libraries; ";
    return found;
}

// What the test process itself looks like: nothing of it is hardened, so the read-back has to
// tell the difference.
TEST(ProcessHardening, AnUnhardenedProcessReadsBackUnprotected) {
    const std::string found = run_in_child([] {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("LD_AUDIT");
        const HardeningReport r = check_process_hardening();
        std::string wrong;
        if (r.not_dumpable) wrong += "reads as not dumpable; ";
        if (r.no_new_privileges) wrong += "reads as no new privileges; ";
        if (r.program_start_refused) wrong += "reads as refusing program starts; ";
        if (r.other_processes_closed) wrong += "reads as closed to other processes; ";
        // The one flag expected to be set without hardening, because both variables were just
        // removed.
        if (!r.no_injected_libraries) wrong += "reads as injected; ";
        // Both the real and the effective user must be other than root, so the expected value
        // follows whoever runs the tests.
        if (r.not_superuser != (::getuid() != 0 && ::geteuid() != 0)) wrong += "wrong user; ";
        if (r.holds(true)) wrong += "holds; ";
        return wrong;
    });
    EXPECT_EQ(found, "");
}

TEST(ProcessHardening, EveryProtectionReadsBackAndBites) {
    const std::string found = run_in_child([] {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("LD_AUDIT");
        // Spelled as std::string because all returns of the lambda must deduce the same type.
        if (!apply_process_hardening()) return std::string("apply failed");
        std::string wrong = describe(check_process_hardening());
        // holds(true) accepts root, so the result does not depend on the account running the
        // tests.
        if (!check_process_hardening().holds(true)) wrong += "does not hold; ";

        // No program starts, neither here nor from a child, which inherits the filter.
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        // execv returns only on failure, so errno decides: EPERM is the refusal, while a missing
        // program would give ENOENT.
        if (::execv("/bin/true", argv) == 0 || errno != EPERM) wrong += "execv not refused; ";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv("/bin/true", argv);
            ::_exit(errno == EPERM ? 42 : 43);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child leaves with 42 if refused with EPERM and 43 on another error; /bin/true itself
        // would end with 0. Only 42 passes.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 42) wrong += "child could exec; ";

        // No other process can be traced or have its memory read or written, not even by root
        // with CAP_SYS_PTRACE (the service keeps that capability): here, a child that waits.
        int ready[2];
        if (::pipe(ready) != 0) return std::string("pipe failed");
        static char shared_byte = 'a';
        const pid_t waiting = ::fork();
        if (waiting == 0) {
            (void)!::write(ready[1], "r", 1);
            ::pause();
            ::_exit(0);
        }
        // Waits for the child's byte, so the child is known to be running before the attempts on
        // it begin.
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        // EPERM is required, not just a failure: a child already gone would give ESRCH and prove
        // nothing.
        if (::ptrace(PTRACE_ATTACH, waiting, nullptr, nullptr) == 0 || errno != EPERM) {
            wrong += "could attach; ";
        }
        char copy = 0;
        iovec local{&copy, 1};
        // fork copies the address space, so the address of shared_byte is valid in the child too,
        // where it names the child's own copy.
        iovec remote{&shared_byte, 1};
        // The call returns the number of bytes moved, so any result from 0 up means it was let
        // through.
        if (::process_vm_readv(waiting, &local, 1, &remote, 1, 0) >= 0 || errno != EPERM) {
            wrong += "could read its memory; ";
        }
        if (::process_vm_writev(waiting, &local, 1, &remote, 1, 0) >= 0 || errno != EPERM) {
            wrong += "could write its memory; ";
        }
        ::kill(waiting, SIGKILL);
        ::waitpid(waiting, nullptr, 0);

        // Memory that was writable never becomes executable (where the kernel offers this).
        if (::prctl(66 /* PR_GET_MDWE */, 0, 0, 0, 0) >= 0) {
            void* page =
                ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // Write access is dropped in the same call, so the page would never be writable and
            // executable at once. It is the later gain of execution that must be refused.
            if (::mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0) wrong += "exec gained; ";
            ::munmap(page, 4096);
        }
        return wrong;
    });
    EXPECT_EQ(found, "");
}

TEST(ProcessHardening, AnInjectedLibraryVariableFailsTheReadBack) {
    for (const char* variable : {"LD_PRELOAD", "LD_AUDIT"}) {
        const std::string found = run_in_child([variable] {
            ::unsetenv("LD_PRELOAD");
            ::unsetenv("LD_AUDIT");
            ::setenv(variable, "", 1);
            // The variable is set but empty: its presence alone must clear the flag.
            const HardeningReport r = check_process_hardening();
            return std::string(r.no_injected_libraries ? "not noticed" : "");
        });
        EXPECT_EQ(found, "") << variable;
    }
}

TEST(HardeningReport, ARootProcessHoldsOnlyInADevelopmentBuild) {
    // The last value is not_superuser, the only protection missing here.
    HardeningReport report{true, true, true, true, true, true, true, false};
    EXPECT_TRUE(report.holds(true));
    EXPECT_FALSE(report.holds(false));
    report.not_superuser = true;
    EXPECT_TRUE(report.holds(false));
    // Any one missing protection fails it in both kinds of build.
    bool HardeningReport::*const flags[] = {
        &HardeningReport::not_dumpable,           &HardeningReport::no_new_privileges,
        &HardeningReport::no_core_files,          &HardeningReport::program_start_refused,
        &HardeningReport::other_processes_closed, &HardeningReport::write_xor_execute,
        &HardeningReport::no_injected_libraries};
    // not_superuser is not in the list, being the one flag that holds(true) does without.
    for (auto flag : flags) {
        // Copied afresh from a report with all flags set, so exactly one is missing each time.
        HardeningReport missing = report;
        missing.*flag = false;
        EXPECT_FALSE(missing.holds(true));
        EXPECT_FALSE(missing.holds(false));
    }
}

}  // namespace
}  // namespace velmir::platform
