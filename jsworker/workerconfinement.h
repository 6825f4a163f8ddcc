#pragma once

#include <string>

namespace pellix::jsworker {

// What the worker shuts itself out of before a script runs.
enum ConfinementPart { kLandlock = 1, kSeccomp = 2, kAllConfinement = kLandlock | kSeccomp };

struct ConfinementReport {
    bool applied = false;      // every requested part that the kernel offers is in force
    int landlockAbi = 0;       // 0: the kernel has no Landlock
    bool landlockApplied = false;
    bool seccompApplied = false;
    std::string failure;       // why it was not applied
};

// The errno of a system call that the filter refuses.
inline constexpr int kRefusedErrno = 1;  // EPERM

// Sets no_new_privs, then a Landlock ruleset that grants no file or network access (where the
// kernel has Landlock), then a seccomp filter that lets the engine run and refuses files,
// sockets, new programs, new processes and tracing.
ConfinementReport confine(int parts = kAllConfinement);

// Closes every descriptor above standard error.
void closeInheritedDescriptors();
// No core files, no file writes, and a processor-time backstop in seconds.
void setResourceLimits(double cpuSeconds);

}  // namespace pellix::jsworker
