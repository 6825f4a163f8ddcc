/*
 * Starts a worker program, feeds it input, collects its output through pipes and gives back how it
 * ended. runWorkerProcess forks; the child sets itself up in childExec, and a third pipe tells the
 * parent whether exec succeeded. One poll loop then writes, reads, watches for the exit and keeps
 * the kill deadline, all on the calling thread, until the worker is reaped and its output is
 * closed.
 */
#include "PellixJS/jsworkerprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace pellix::js {

namespace {

constexpr int kWorkerNice = 10;

// Leaves -1 behind, which makes a second call harmless and tells the poll loop to skip that pipe.
void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Blocks SIGPIPE on this thread while it writes to the worker, so a worker that has gone away
// gives EPIPE; a signal left pending is taken before the mask is restored.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        const timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_old;
};

// Runs in the forked child and never returns: it either becomes the program or exits with 127. A
// failed dup2, chdir or execve sends its errno through the report pipe to the waiting parent.
[[noreturn]] void childExec(const std::string &path, int in, int out, int err, int report, pid_t parent) {
    auto fail = [&]() {
        const int e = errno;
        (void)!::write(report, &e, sizeof e);
        ::_exit(127);
    };
    ::setpgid(0, 0);
    // Fires when the forking thread ends; that thread waits here until the worker has exited.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the death signal was set, and then it would never fire; a
    // changed parent id shows that.
    if (::getppid() != parent) ::_exit(127);
    // The copies made by dup2 lack close-on-exec, unlike the pipe ends themselves, which vanish at
    // exec.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail();
    if (::chdir("/") != 0) fail();
    (void)!::nice(kWorkerNice);  // below the host, whatever its own priority
    sigset_t none;
    // The signal mask passes through exec, so signals blocked in the calling thread would
    // otherwise stay blocked in the worker.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    char *const argv[] = {const_cast<char *>(path.c_str()), nullptr};
    char *const envp[] = {nullptr};
    ::execve(path.c_str(), argv, envp);
    fail();
    ::_exit(127);
}

}  // namespace

WorkerRun runWorkerProcess(const std::string &path, std::string_view input, double killAfter,
                           std::int64_t outputCap) {
    WorkerRun run;
    int inPipe[2], outPipe[2], reportPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return run;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return run;
    }
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) ::close(fd);
        return run;
    }
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const auto start = std::chrono::steady_clock::now();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) childExec(path, inPipe[0], outPipe[1], devNull >= 0 ? devNull : outPipe[1], reportPipe[1], parent);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(reportPipe[1]);
    closeFd(devNull);
    int writeFd = inPipe[1];
    int readFd = outPipe[0];
    if (pid < 0) {
        run.startErrno = errno;
        closeFd(writeFd);
        closeFd(readFd);
        ::close(reportPipe[0]);
        return run;
    }
    // The report pipe closes on exec; an errno on it means the program never started.
    int childErrno = 0;
    // Blocks until exec closes the child's end or a failed step writes to it. The parent's own
    // write end must be closed by now, or end of file would never come.
    const ssize_t got = ::read(reportPipe[0], &childErrno, sizeof childErrno);
    ::close(reportPipe[0]);
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        run.startErrno = childErrno;
        ::waitpid(pid, nullptr, 0);
        closeFd(writeFd);
        closeFd(readFd);
        return run;
    }
    run.started = true;

    SigpipeGuard sigpipe;
    ::fcntl(writeFd, F_SETFL, ::fcntl(writeFd, F_GETFL) | O_NONBLOCK);
    // A pid descriptor turns readable when the process exits, so poll can wait for that along with
    // the pipes. Where the call fails, the loop wakes at least every 20 ms to ask waitpid.
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The deadline counts from just before the fork. A negative killAfter acts as zero, and an
    // infinite or NaN one as 1e9 seconds, about 31 years.
    const auto deadline =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(std::isfinite(killAfter) ? std::max(0.0, killAfter) : 1e9));
    std::size_t written = 0;
    bool exited = false;
    int status = 0;
    auto killWorker = [&] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    };
    if (input.empty()) closeFd(writeFd);

    // Goes on after the exit until the output pipe is closed, since the last output may still be
    // buffered in it.
    while (!exited || readFd >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        int readIdx = -1, writeIdx = -1, pidIdx = -1;
        if (readFd >= 0) { readIdx = static_cast<int>(n); fds[n++] = {readFd, POLLIN, 0}; }
        if (writeFd >= 0) { writeIdx = static_cast<int>(n); fds[n++] = {writeFd, POLLOUT, 0}; }
        if (!exited && pidFd >= 0) { pidIdx = static_cast<int>(n); fds[n++] = {pidFd, POLLIN, 0}; }

        int timeoutMs = -1;
        if (!run.timedOut) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
        }
        if (pidFd < 0 && !exited) timeoutMs = timeoutMs < 0 ? 20 : std::min(timeoutMs, 20);
        const int ready = ::poll(fds, n, timeoutMs);
        if (ready < 0 && errno != EINTR) break;

        if (!run.timedOut && std::chrono::steady_clock::now() >= deadline && !exited) {
            run.timedOut = true;
            killWorker();
        }
        if (ready <= 0) {
            if (pidFd < 0 && !exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
            continue;
        }
        if (writeIdx >= 0 && (fds[writeIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(writeFd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A full pipe or an interrupted call is retried; any other error, or the last byte
            // written, closes the pipe and so ends the worker's input.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeFd(writeFd);
        }
        if (readIdx >= 0 && (fds[readIdx].revents & (POLLIN | POLLERR | POLLHUP))) {
            char buf[65536];
            const ssize_t r = ::read(readFd, buf, sizeof buf);
            if (r > 0) {
                run.output.append(buf, static_cast<std::size_t>(r));
                if (static_cast<std::int64_t>(run.output.size()) > outputCap) {
                    run.overCap = true;
                    // The chunk that passes the cap stays in the output, which can therefore
                    // exceed the cap by up to one buffer.
                    killWorker();
                    closeFd(readFd);
                }
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                closeFd(readFd);
            }
        }
        if (pidIdx >= 0 && (fds[pidIdx].revents & POLLIN)) {
            if (::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        }
        if (pidFd < 0 && !exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    }
    // Reached only when poll itself failed; the worker is killed and reaped so that status tells
    // how it ended.
    if (!exited) {
        killWorker();
        ::waitpid(pid, &status, 0);
    }
    closeFd(writeFd);
    closeFd(readFd);
    closeFd(pidFd);
    if (WIFSIGNALED(status)) {
        run.signaled = true;
        run.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace pellix::js
