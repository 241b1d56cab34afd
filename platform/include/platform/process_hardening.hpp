#pragma once
// The protections the engine puts on its own process before it holds any key, and the reading
// back of each one, so that a protection that did not take is found before the engine serves.

namespace velmir::platform {

// Each flag is true when that protection is in force, as read back from the kernel.
struct HardeningReport {
    bool not_dumpable = false;           // no core dump, no attaching or reading of its memory
    bool no_new_privileges = false;      // nothing it could run gains privileges
    bool no_core_files = false;          // core file size limit 0, soft and hard
    bool program_start_refused = false;  // execve and execveat answer "not permitted"
    // ptrace, process_vm_readv and process_vm_writev answer "not permitted": the capability the
    // service is given to read its callers' /proc entries reaches no other process's memory.
    bool other_processes_closed = false;
    // Memory that was writable never becomes executable; true as well on a kernel that lacks
    // this protection.
    bool write_xor_execute = false;
    bool no_injected_libraries = false;  // neither LD_PRELOAD nor LD_AUDIT is set
    bool not_superuser = false;          // neither the real nor the effective user is root

    // Every protection holds. A development build may run as root (CI does); a release build
    // refuses, as the service must never run under the all-powerful account.
    bool holds(bool development_build) const {
        return not_dumpable && no_new_privileges && no_core_files && program_start_refused &&
               other_processes_closed && write_xor_execute && no_injected_libraries &&
               (not_superuser || development_build);
    }
};

// Applies the protections in order and stops at the first that fails; those applied stay in
// force for the rest of the process's life. False when one failed.
bool apply_process_hardening();

// Reads every protection back, each on its own; a query that fails makes its flag false.
HardeningReport check_process_hardening();

}  // namespace velmir::platform
