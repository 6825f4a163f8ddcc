#pragma once

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// What this kernel offers the worker's confinement; tests say so rather than assume it.
inline int landlockAbi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}
inline bool kernelHasSeccompFilters() { return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0; }

// Without seccomp filters the worker refuses every script (it "could not start").
#define SKIP_WITHOUT_SECCOMP()                                                                     \
    do {                                                                                           \
        if (!kernelHasSeccompFilters()) GTEST_SKIP() << "this kernel has no seccomp filters";      \
    } while (0)
