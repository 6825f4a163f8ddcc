/*
 * Runs a program in its own process group with a time limit, capped output and cancellation, and
 * hands back its result without blocking the awaiting coroutine. The coroutine spawns the child,
 * then gives it to a detached thread that multiplexes the pipes, the child's exit and a cancel
 * descriptor in one poll loop. The result returns through a channel. The group is always killed
 * before the child is reaped, because reaping frees the process id that names the group.
 */
#include "computeruse/boundedprocess.h"

#include "async/asyncchannel.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace pellix::computeruse::BoundedProcess {

// Bytes beyond the limit are dropped while the caller keeps reading, so a talkative child does not
// stall on a full pipe. With a limit of 10 and 8 bytes held, a chunk of 5 adds 2.
void appendCapped(QByteArray &held, const char *data, qsizetype size, qsizetype limit) {
    const qsizetype room = limit - held.size();
    if (room <= 0 || size <= 0) return;
    held.append(data, std::min(room, size));
}

QString decodeLossy(const QByteArray &bytes) {
    // A character cut at the end (by the cap, or by the child) becomes one replacement
    // character, not one per byte as Qt would have it.
    const qsizetype n = bytes.size();
    // A UTF-8 character has at most four bytes, so a cut one leaves at most three.
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, n); ++back) {
        const auto lead = uchar(bytes[n - back]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
        // For a tail of E2 82, the step back to E2 finds a length of 3 with just 2 bytes there, so
        // both go and one replacement character stands for them.
        if (length > back) return QString::fromUtf8(bytes.left(n - back)) + QChar::ReplacementCharacter;
        break;
    }
    return QString::fromUtf8(bytes);
}

namespace {

using Clock = std::chrono::steady_clock;

// After the child has ended and its group was killed, a process that left the group may still
// hold a pipe open; we read on for this long, then give up on it.
constexpr std::chrono::milliseconds drainGrace{500};

// Setting -1 makes a second close harmless; otherwise it could hit an unrelated descriptor that
// got the same number. The poll loop also skips negative descriptors.
void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    int out = -1, err = -1, in = -1;  // our ends
    QByteArray input;
};

// Reads what is there; false at end of stream or on an error.
bool drainOnce(int fd, QByteArray &held, qsizetype limit) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            appendCapped(held, buffer, n, limit);
            // A short read means the pipe was emptied for now; a full buffer may have more behind
            // it.
            if (n < ssize_t(sizeof buffer)) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

// Blocks until the child is reaped, and closes all of the child's descriptors. The cancel
// descriptor stays the caller's to close.
Output supervise(Child child, Options options, int cancelFd) {
    // A write to a reader that went away must fail, not raise the broken-pipe signal.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // The mask belongs to this thread alone, which serves one child and then ends, so it is not
    // restored.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

    QByteArray out, err;
    Output result;
    qsizetype written = 0;
    bool exited = false;
    const auto start = Clock::now();
    const auto deadline = start + options.timeout;
    std::optional<Clock::time_point> killAt, drainUntil;

    // A negative id addresses the whole group, whose id equals the child's pid because spawn asks
    // for a new group.
    auto endGroup = [&](int signal) { ::kill(-child.pid, signal); };
    auto reap = [&] {
        // The child is a zombie now and its id still names the group: end whatever it left.
        endGroup(SIGKILL);
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // For a signal death the status is the signal number. A child ended by the signals sent
        // here lands here too; timedOut and cancelled tell those cases from a crash of its own.
        if (WIFSIGNALED(status)) {
            result.status = WTERMSIG(status);
            result.crashed = true;
        } else {
            result.status = WEXITSTATUS(status);
        }
        exited = true;
        closeFd(child.in);
        drainUntil = Clock::now() + drainGrace;
    };
    auto hasExited = [&] {
        // WNOWAIT leaves the zombie in place so that reap can still use its pid. The zeroed record
        // matters because waitid also returns 0 when nothing has exited yet.
        siginfo_t info{};
        if (::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        return info.si_pid == child.pid;
    };
    // With nothing to send, closing at once gives the child end of input instead of a wait.
    if (child.in >= 0 && child.input.isEmpty()) closeFd(child.in);

    for (;;) {
        // Closed pipes alone do not end the loop, since a child may close its output and keep
        // running.
        if (exited && child.out < 0 && child.err < 0) break;
        const auto now = Clock::now();
        if (exited && now >= *drainUntil) break;
        // The first step is a polite SIGTERM, sent once. With a timeout of 10 s and a grace of 2
        // s, SIGTERM goes out at 10 s and SIGKILL from 12 s on.
        if (!exited && !result.timedOut && now >= deadline) {
            result.timedOut = true;
            endGroup(SIGTERM);
            killAt = now + options.killGrace;
        }
        if (!exited && killAt && now >= *killAt) endGroup(SIGKILL);

        std::vector<pollfd> fds;
        auto watch = [&](int fd, short events) {
            if (fd >= 0) fds.push_back({fd, events, 0});
        };
        watch(child.out, POLLIN);
        watch(child.err, POLLIN);
        watch(child.in, POLLOUT);
        if (!exited) watch(child.pidfd, POLLIN);
        watch(cancelFd, POLLIN);

        auto wake = exited ? *drainUntil : (killAt ? *killAt : deadline);
        // Without a pidfd nothing wakes the poll when the child exits, so it is checked for at
        // least every 20 ms.
        if (!exited && child.pidfd < 0) wake = std::min(wake, now + std::chrono::milliseconds(20));
        // The cast rounds down, so one is added to wake after the moment and not just before it:
        // 2.7 ms left becomes a wait of 3.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
        const int ready = ::poll(fds.data(), fds.size(), int(std::clamp<long long>(wait, 0, 60'000)));
        if (ready < 0 && errno != EINTR) break;

        for (const pollfd &p : fds) {
            // Hang-up and error are reported even though they were not asked for; the read or
            // write below then fails or finds the end, and the descriptor is closed.
            if (!p.revents) continue;
            if (p.fd == child.out && !drainOnce(child.out, out, options.maxOutputBytes)) closeFd(child.out);
            else if (p.fd == child.err && !drainOnce(child.err, err, options.maxOutputBytes)) closeFd(child.err);
            else if (p.fd == child.in) {
                // A pipe may take just part of the input; written remembers where the next pass
                // goes on.
                const ssize_t n = ::write(child.in, child.input.constData() + written, child.input.size() - written);
                if (n > 0) written += n;
                if (n < 0 && errno == EPIPE) {
                    const timespec zero{};
                    ::sigtimedwait(&pipeOnly, nullptr, &zero);  // the pending signal of that write
                }
                // Closing after the last byte is what tells the child its input is complete. A
                // full pipe or an interruption is simply retried later.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= child.input.size()) closeFd(child.in);
            } else if (p.fd == cancelFd && !result.cancelled) {
                // Cancelling skips the grace period. The loop still goes on, so that the child is
                // reaped.
                result.cancelled = true;
                endGroup(SIGKILL);
            }
        }
        if (!exited && hasExited()) reap();
    }
    // Reached when poll itself failed; the child must still be ended and reaped.
    if (!exited) {
        endGroup(SIGKILL);
        reap();
    }
    closeFd(child.out);
    closeFd(child.err);
    closeFd(child.in);
    closeFd(child.pidfd);
    result.stdoutText = decodeLossy(out);
    result.stderrText = decodeLossy(err);
    return result;
}

// Frees both objects on every way out of spawn.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
};

std::expected<Child, LaunchError> spawn(const QString &executable, const QStringList &arguments, bool withInput) {
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    // Takes the error as an argument because the closes below may overwrite errno. Pipes not yet
    // made hold -1 and are skipped.
    auto fail = [&](int code) {
        for (int *p : {outPipe, errPipe, inPipe})
            for (int i : {0, 1}) closeFd(p[i]);
        return std::unexpected(LaunchError{code, QString::fromLocal8Bit(std::strerror(code))});
    };
    // Close-on-exec keeps the original ends out of the child. If it inherited the write end of its
    // own input, it would not see that input end.
    if (::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC) || (withInput && ::pipe2(inPipe, O_CLOEXEC)))
        return fail(errno);

    SpawnAttributes s;
    posix_spawn_file_actions_adddup2(&s.actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&s.actions, errPipe[1], STDERR_FILENO);
    if (withInput) posix_spawn_file_actions_adddup2(&s.actions, inPipe[0], STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // Its own group (so the group can be ended as one), the default signal dispositions and an
    // empty mask, whatever this process ignores or blocks.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);

    // There is no search through PATH: the name is used as a path.
    const QByteArray program = QFile::encodeName(executable);
    std::vector<QByteArray> args{program};
    for (const QString &a : arguments) args.push_back(a.toUtf8());
    std::vector<char *> argv;
    // These pointers lead into args, which must stay untouched until the spawn call returns.
    for (QByteArray &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    const int rc = ::posix_spawn(&pid, program.constData(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) return fail(rc);

    Child child;
    child.pid = pid;
    child.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));  // -1 on kernels without it: the loop then polls
    child.out = outPipe[0];
    child.err = errPipe[0];
    // Our copies of the child's ends must go, or the output pipes would not reach end of stream
    // while we hold them open.
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (withInput) {
        child.in = inPipe[1];
        closeFd(inPipe[0]);
    }
    // drainOnce reads until the pipe would block, which needs non-blocking ends. The child's own
    // ends are not affected.
    for (int fd : {child.out, child.err, child.in})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return child;
}

}  // namespace

QCoro::Task<std::expected<Output, LaunchError>> run(QString executable, QStringList arguments, Options options,
                                                    std::stop_token stop) {
    // A launch failure is returned before any thread starts. Absent input gives the child
    // /dev/null, while present but empty input gives it a pipe that is closed at once.
    auto child = spawn(executable, arguments, options.input.has_value());
    if (!child) co_return std::unexpected(child.error());
    if (options.input) child->input = options.input->toUtf8();

    auto [sender, results] = async::AsyncChannel<Output>::make();
    std::thread([sender = std::move(sender), child = std::move(*child), options, stop]() mutable {
        // Turns a stop request into something poll can wait on.
        const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        auto signalCancel = [cancelFd] {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(cancelFd, &one, sizeof one);
        };
        Output output;
        {
            // The caller's stop, or the caller dropping the result, ends the group.
            std::stop_callback onStop(stop, signalCancel);
            // Both callbacks must be gone before the descriptor is closed, hence the inner block:
            // their destructors wait for a call still running on another thread. If a stop was
            // already requested, the callback runs right here and the first pass of the loop kills
            // the group.
            std::stop_callback onGone(sender.stopToken(), signalCancel);
            output = supervise(std::move(child), options, cancelFd);
        }
        ::close(cancelFd);
        sender.send(std::move(output));
        sender.finish();
    }).detach();

    std::optional<Output> output = co_await results.next();
    // The channel ended without a result.
    if (!output) co_return std::unexpected(LaunchError{ECANCELED, QStringLiteral("The process was abandoned.")});
    co_return std::move(*output);
}

}  // namespace pellix::computeruse::BoundedProcess
