#include "workerconfinement.h"

#include <linux/landlock.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

namespace pellix::jsworker {

namespace {

// The ruleset attribute as later kernels define it; the size passed tells the kernel which
// fields this ABI knows.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

bool applyLandlock(ConfinementReport &report) {
#ifdef SYS_landlock_create_ruleset
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi <= 0) return true;  // the kernel has no Landlock (or it is switched off)
    report.landlockAbi = static_cast<int>(abi);
    RulesetAttr attr{};
    attr.handledAccessFs = (1ULL << 13) - 1;          // execute .. make_sym
    if (abi >= 2) attr.handledAccessFs |= 1ULL << 13;  // refer
    if (abi >= 3) attr.handledAccessFs |= 1ULL << 14;  // truncate
    if (abi >= 5) attr.handledAccessFs |= 1ULL << 15;  // ioctl on devices
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attr.handledAccessNet = 0x3;  // bind and connect TCP
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attr.scoped = 0x3;  // abstract UNIX sockets and signals outside the domain
        size = sizeof attr;
    }
    const int fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (fd < 0) {
        report.failure = std::string("landlock ruleset: ") + std::strerror(errno);
        return false;
    }
    // No rules: nothing on the file system is reachable.
    const long rc = ::syscall(SYS_landlock_restrict_self, fd, 0);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        report.failure = std::string("landlock restrict: ") + std::strerror(err);
        return false;
    }
    report.landlockApplied = true;
#endif
    return true;
}

bool applySeccomp(ConfinementReport &report) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(kRefusedErrno));
    if (!ctx) {
        report.failure = "seccomp: no filter";
        return false;
    }
    int rc = 0;
    auto allow = [&](int nr) {
        if (rc == 0 && nr >= 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
    };
    // What the engine, its collector threads and the watchdog use once set up.
    for (int nr : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64),
                   SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(lseek), SCMP_SYS(mmap), SCMP_SYS(mprotect),
                   SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(mincore), SCMP_SYS(brk),
                   SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
                   SCMP_SYS(rt_sigtimedwait), SCMP_SYS(rt_sigsuspend), SCMP_SYS(sigaltstack), SCMP_SYS(futex),
                   SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_getparam),
                   SCMP_SYS(sched_getscheduler), SCMP_SYS(sched_get_priority_max),
                   SCMP_SYS(sched_get_priority_min), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
                   SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
                   SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid),
                   SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(exit), SCMP_SYS(exit_group),
                   SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(membarrier), SCMP_SYS(getrandom),
                   SCMP_SYS(getrlimit), SCMP_SYS(getrusage), SCMP_SYS(uname), SCMP_SYS(sysinfo), SCMP_SYS(poll),
                   SCMP_SYS(ppoll), SCMP_SYS(set_tid_address), SCMP_SYS(restart_syscall)}) {
        allow(nr);
    }
    const auto pid = static_cast<scmp_datum_t>(::getpid());
    auto add = [&](std::uint32_t action, int nr, unsigned count, const scmp_arg_cmp *args) {
        if (rc == 0) rc = seccomp_rule_add_array(ctx, action, nr, count, args);
    };
    // Signals only to this process's own threads (the collector suspends threads that way).
    const scmp_arg_cmp ownProcess[] = {SCMP_A0(SCMP_CMP_EQ, pid)};
    add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, ownProcess);
    // Threads yes, new processes no; clone3 hides its flags, so the C library falls back to clone.
    const scmp_arg_cmp thread[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)};
    add(SCMP_ACT_ALLOW, SCMP_SYS(clone), 1, thread);
    add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0, nullptr);
    // Reading limits, never setting them.
    const scmp_arg_cmp readOnly[] = {SCMP_A2(SCMP_CMP_EQ, 0)};
    add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, readOnly);
    // fstat through fstatat on an open descriptor.
    const scmp_arg_cmp emptyPath[] = {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)};
    add(SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1, emptyPath);
    const scmp_arg_cmp statxEmpty[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)};
    add(SCMP_ACT_ALLOW, SCMP_SYS(statx), 1, statxEmpty);
    for (scmp_datum_t option : {PR_SET_NAME, PR_GET_NAME}) {
        const scmp_arg_cmp prctlOption[] = {SCMP_A0(SCMP_CMP_EQ, option)};
        add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, prctlOption);
    }
    for (scmp_datum_t cmd : {F_GETFL, F_GETFD, F_SETFD}) {
        const scmp_arg_cmp fcntlCmd[] = {SCMP_A1(SCMP_CMP_EQ, cmd)};
        add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, fcntlCmd);
    }
    if (rc == 0) rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) {
        report.failure = std::string("seccomp: ") + std::strerror(-rc);
        return false;
    }
    report.seccompApplied = true;
    return true;
}

}  // namespace

ConfinementReport confine(int parts) {
    ConfinementReport report;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        report.failure = std::string("no_new_privs: ") + std::strerror(errno);
        return report;
    }
    if ((parts & kLandlock) && !applyLandlock(report)) return report;
    if ((parts & kSeccomp) && !applySeccomp(report)) return report;
    report.applied = true;
    return report;
}

void closeInheritedDescriptors() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

void setResourceLimits(double cpuSeconds) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &none);
    rlimit cpu{};
    const double s = std::isfinite(cpuSeconds) ? std::ceil(std::max(1.0, cpuSeconds)) : 3600.0;
    cpu.rlim_cur = cpu.rlim_max = static_cast<rlim_t>(s);
    rlimit current{};
    // Only ever lowered: a raised soft limit past the hard one would fail anyway.
    if (::getrlimit(RLIMIT_CPU, &current) == 0 && current.rlim_max != RLIM_INFINITY && current.rlim_max < cpu.rlim_max)
        cpu.rlim_cur = cpu.rlim_max = current.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

}  // namespace pellix::jsworker
