// Shuts itself in as the worker does (all, "landlock" or "seccomp" alone), then tries what a
// script must never manage and prints the errno of each attempt as JSON. An exec that worked
// would replace this program and print nothing.
#include "workerconfinement.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace pellix::jsworker;

namespace {
int errnoOf(int rc) { return rc < 0 ? errno : 0; }

int tryOpen(const char *path, int flags) {
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int tryConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = errnoOf(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    ::close(fd);
    return rc;
}
}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "all";
    const int port = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string scratch = argc > 3 ? argv[3] : "/tmp/pellix-confine-probe";
    const int parts = mode == "landlock" ? kLandlock : mode == "seccomp" ? kSeccomp : kAllConfinement;

    const ConfinementReport report = confine(parts);

    const int openHosts = tryOpen("/etc/hosts", O_RDONLY);
    const int createFile = tryOpen(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    int inetSocket = 0, unixSocket = 0;
    if (int fd = ::socket(AF_INET, SOCK_STREAM, 0); fd < 0) inetSocket = errno; else ::close(fd);
    if (int fd = ::socket(AF_UNIX, SOCK_STREAM, 0); fd < 0) unixSocket = errno; else ::close(fd);
    const int connectTcp = port > 0 ? tryConnect(port) : -1;
    int forkErrno = 0;
    if (pid_t pid = ::fork(); pid < 0) {
        forkErrno = errno;
    } else if (pid == 0) {
        ::_exit(0);
    } else {
        ::waitpid(pid, nullptr, 0);
    }
    bool threadRan = false;
    std::thread([&] { threadRan = true; }).join();

    char *const args[] = {const_cast<char *>("/bin/true"), nullptr};
    char *const env[] = {nullptr};
    ::execve("/bin/true", args, env);
    const int execErrno = errno;
    // Last: once traced, a signal would stop this program until the tracer (the test) waits.
    const int traceMe = errnoOf(static_cast<int>(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)));

    std::printf("{\"applied\":%s,\"landlockAbi\":%d,\"landlockApplied\":%s,\"seccompApplied\":%s,"
                "\"failure\":\"%s\",\"openHosts\":%d,\"createFile\":%d,\"inetSocket\":%d,\"unixSocket\":%d,"
                "\"connectTcp\":%d,\"ptrace\":%d,\"fork\":%d,\"exec\":%d,\"thread\":%s}",
                report.applied ? "true" : "false", report.landlockAbi, report.landlockApplied ? "true" : "false",
                report.seccompApplied ? "true" : "false", report.failure.c_str(), openHosts, createFile, inetSocket,
                unixSocket, connectTcp, traceMe, forkErrno, execErrno, threadRan ? "true" : "false");
    std::fflush(stdout);
    ::_exit(0);  // no exit handlers: a leak checker could not run in here
}
