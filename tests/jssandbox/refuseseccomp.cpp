// Starts the worker where installing a seccomp filter is refused, as on a kernel without it.
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

int main() {
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return 120;
    seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(seccomp), 0);
    seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    if (seccomp_load(ctx) != 0) return 121;
    seccomp_release(ctx);
    char *const args[] = {const_cast<char *>(PELLIX_TEST_WORKER), nullptr};
    char *const env[] = {nullptr};
    ::execve(PELLIX_TEST_WORKER, args, env);
    return 122;
}
