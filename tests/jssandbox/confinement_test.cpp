/*
 * Checks which operations a confined worker process is refused, and by which kernel layer. Each
 * test has probe() launch a helper program through runWorkerProcess in one mode, then reads the
 * JSON it prints, where an attempt maps to an errno and 0 means it succeeded. The errno tells the
 * layers apart: kRefusedErrno is the seccomp answer, EACCES the Landlock one. Tests skip when the
 * kernel lacks the layer they need.
 */
#include "kernelsupport.h"
#include "workerconfinement.h"

#include "PellixJS/jsworkerprocess.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace pellix::js;
using pellix::jsworker::kRefusedErrno;

namespace {

// A TCP listener on 127.0.0.1 and a free port.
class Listener {
public:
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads
        // it back. If a step fails, m_port stays 0, which the tests assert against. Nothing calls
        // accept: the listen backlog alone lets a connect succeed, so a refusal comes from the
        // confinement.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~Listener() { if (m_fd >= 0) ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

nlohmann::json probe(const std::string &mode, int port = 0) {
    QTemporaryDir dir;
    // Only the path is passed on; the file is not made here, so the probe's attempt would have to
    // create it.
    const std::string scratch = (dir.path() + "/created").toStdString();
    // The probe takes its arguments from a small shell so that the worker's own start-up path
    // (empty environment, working directory "/") is the one under test.
    const std::string script = std::string("exec ") + PELLIX_TEST_CONFINE_PROBE + " " + mode + " " +
                               std::to_string(port) + " " + scratch;
    const std::string shellPath = (dir.path() + "/probe.sh").toStdString();
    FILE *f = std::fopen(shellPath.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\n%s\n", script.c_str());
    // Closing flushes the buffered script to disk, so it has to come before the launch.
    std::fclose(f);
    ::chmod(shellPath.c_str(), 0700);
    const WorkerRun run = runWorkerProcess(shellPath, "", 20, 1 << 16);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // Empty output becomes an empty object, so a silent probe fails the caller's assertion instead
    // of throwing a parse error.
    return nlohmann::json::parse(run.output.empty() ? "{}" : run.output);
}
}  // namespace

TEST(WorkerConfinementTest, FilesSocketsProgramsProcessesAndTracingAreRefused) {
    SKIP_WITHOUT_SECCOMP();
    Listener server;
    ASSERT_GT(server.port(), 0);
    const auto r = probe("all", server.port());
    std::printf("[ kernel ] Landlock ABI %d\n", landlockAbi());
    // value() tolerates a missing key, but operator[] on a const object does not, so this
    // assertion has to precede the lookups below.
    ASSERT_TRUE(r.value("applied", false)) << r.dump();
    EXPECT_TRUE(r["seccompApplied"].get<bool>());
    EXPECT_EQ(r["landlockAbi"].get<int>(), landlockAbi());
    EXPECT_EQ(r["landlockApplied"].get<bool>(), landlockAbi() > 0);
    // With both layers on, seccomp answers first, because it filters at system call entry, before
    // Landlock's checks.
    for (const char *attempt : {"openHosts", "createFile", "inetSocket", "unixSocket", "connectTcp", "ptrace", "fork", "exec"})
        EXPECT_EQ(r[attempt].get<int>(), kRefusedErrno) << attempt;
    // Threads must still start although fork is refused.
    EXPECT_TRUE(r["thread"].get<bool>());
}

TEST(WorkerConfinementTest, LandlockAloneClosesTheFileSystemAndTcp) {
    const int abi = landlockAbi();
    if (abi == 0) GTEST_SKIP() << "this kernel has no Landlock; the worker relies on seccomp alone";
    Listener server;
    ASSERT_GT(server.port(), 0);
    const auto r = probe("landlock", server.port());
    ASSERT_TRUE(r.value("landlockApplied", false)) << r.dump();
    EXPECT_FALSE(r["seccompApplied"].get<bool>());
    EXPECT_EQ(r["openHosts"].get<int>(), EACCES);
    EXPECT_EQ(r["createFile"].get<int>(), EACCES);
    EXPECT_EQ(r["exec"].get<int>(), EACCES);
    EXPECT_EQ(r["inetSocket"].get<int>(), 0);  // Landlock governs connecting, not making a socket
    // Landlock gained TCP rules in ABI 4; with ABI 3, for example, only the note is printed.
    if (abi >= 4) {
        EXPECT_EQ(r["connectTcp"].get<int>(), EACCES);
    } else {
        std::printf("[ kernel ] Landlock ABI %d has no network rules\n", abi);
    }
}

TEST(WorkerConfinementTest, SeccompAloneRefusesFilesWithItsOwnErrno) {
    SKIP_WITHOUT_SECCOMP();
    const auto r = probe("seccomp");
    ASSERT_TRUE(r.value("seccompApplied", false)) << r.dump();
    EXPECT_FALSE(r["landlockApplied"].get<bool>());
    EXPECT_EQ(r["openHosts"].get<int>(), kRefusedErrno);
    EXPECT_EQ(r["exec"].get<int>(), kRefusedErrno);
}
