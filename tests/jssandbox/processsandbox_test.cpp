/*
 * Runs scripts and shell fixtures through the host side of the sandbox and checks the reply the
 * caller gets. JSProcessSandbox picks a worker path, sends a JSON request and turns the worker's
 * output, exit status, signal or timeout into one reply. The fixtures stand for a worker that ends
 * in a given way, so those cases need no JavaScript engine and no seccomp. Tests that run the real
 * worker are skipped where seccomp is not available.
 */
#include "PellixJS/jsprocesssandbox.h"
#include "PellixJS/jsworkerprocess.h"

#include "kernelsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <chrono>

using namespace pellix::js;
using pellix::test::await;

namespace {
const QString kWorker = QStringLiteral(PELLIX_TEST_WORKER);
QString fixture(const char *name) { return QStringLiteral(PELLIX_TEST_FIXTURES "/") + QString::fromUtf8(name); }

// The step budget and the grace stay at 20,000,000 and 1.5, so the expected texts differ only by
// the figures a test passes in.
JSLimits limits(double timeLimit, std::int64_t maxOutput = 100'000, std::int64_t memory = 268'435'456) {
    return JSLimits{timeLimit, 20'000'000, memory, maxOutput, 1.5};
}

// An empty optional means that no worker could be run. A script that failed still gives a JSON
// reply, so callers can tell the two apart.
std::optional<QString> execute(const QString &code, const JSLimits &l, std::optional<QString> worker) {
    return await(JSProcessSandbox::execute(code, l, std::move(worker)));
}

QString q(const std::string &s) { return QString::fromStdString(s); }
}  // namespace

TEST(JSProcessSandboxTest, WorkerIsFoundOnlyWhenExecutable) {
    // The variable first, then beside this program, then the worker of this build.
    qputenv("PELLIX_JS_WORKER", fixture("ownreply.sh").toUtf8());
    EXPECT_EQ(JSProcessSandbox::workerURL(), fixture("ownreply.sh"));
    // The link is resolved to the real program file, so the second candidate depends on where the
    // test binary lies and not on the working directory.
    const QString beside = QString::fromStdString(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "PellixJSWorker").string());
    EXPECT_EQ(JSProcessSandbox::workerCandidates(), QStringList({fixture("ownreply.sh"), beside, kWorker}));
    // A file that exists but is not executable is passed over. Falling through to kWorker also
    // needs that no other executable worker lies beside the test program.
    qputenv("PELLIX_JS_WORKER", fixture("notexecutable.sh").toUtf8());
    EXPECT_EQ(JSProcessSandbox::workerURL(), kWorker);
    qunsetenv("PELLIX_JS_WORKER");
    EXPECT_EQ(JSProcessSandbox::workerURL(), kWorker);

    // The failure text names the paths that were tried, in their order.
    const JSWorkerLookup none = JSProcessSandbox::firstExecutable({fixture("notexecutable.sh"), fixture("missing")});
    EXPECT_EQ(none.path, std::nullopt);
    EXPECT_EQ(none.failure, QStringLiteral("no executable script worker at ") + fixture("notexecutable.sh") +
                                QStringLiteral(", ") + fixture("missing"));
    EXPECT_EQ(execute("1", JSLimits::standard, std::nullopt), std::nullopt);
    EXPECT_EQ(execute("1", JSLimits::standard, QStringLiteral("/nonexistent/PellixJSWorker")), std::nullopt);
}

TEST(JSProcessSandboxTest, ScriptRunsInTheWorker) {
    SKIP_WITHOUT_SECCOMP();
    EXPECT_EQ(execute("console.log('hi'); [1, 'é', 2 ** 10]", JSLimits::standard, kWorker),
              QStringLiteral(R"({"result":[1,"é",1024],"console":"hi"})"));
    EXPECT_EQ(execute("throw new Error('x')", JSLimits::standard, kWorker), QStringLiteral(R"({"error":"Error: x"})"));
}

TEST(JSProcessSandboxTest, EndlessLoopGetsTheTimeTextHalfASecondAfterTheLimit) {
    SKIP_WITHOUT_SECCOMP();
    const auto start = std::chrono::steady_clock::now();
    const auto reply = execute("for (;;) {}", limits(1), kWorker);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply, q(jsErrorReply(message(JSStopReason::time, limits(1)))));
    // Only the lower bound is checked, the limit of 1 plus half a second, because a busy machine
    // may answer later. The real worker ends itself a full second after the limit, so the host's
    // kill comes first.
    EXPECT_GE(seconds, 1.5);
    std::printf("[ time ] answered after %.2f s\n", seconds);
}

TEST(JSProcessSandboxTest, MemoryLimitGivesTheMemoryText) {
    SKIP_WITHOUT_SECCOMP();
    // 32 << 20 is 33,554,432 bytes. The 20 seconds leave room for the script to meet the memory
    // bound before the time bound.
    const auto l = limits(20, 100'000, 32 << 20);
    EXPECT_EQ(execute("var keep = []; for (;;) keep.push(new Array(100000).fill(1.5))", l, kWorker),
              q(jsErrorReply(message(JSStopReason::memory, l))));
}

TEST(JSProcessSandboxTest, HowTheProcessEndedMapsToTheReply) {
    const std::string unexpected = jsErrorReply("The script's process ended unexpectedly, so it produced no result.");
    struct Case {
        const char *fixture;
        JSLimits limits;
        std::string reply;
    };
    // The output cap is eight bytes per allowed character plus 4096, so a limit of 1 gives 4104.
    // Output of exactly 4104 bytes is passed on, even though it is not valid JSON, and one byte
    // more is discarded. ownreply.sh shows that a reply keeps its key order and its escaped slash.
    // Exit status 3 without output stands for the memory limit.
    const Case cases[] = {
        {"silent.sh", limits(5), jsErrorReply("The script produced no result.")},
        {"status3.sh", limits(5), jsErrorReply(message(JSStopReason::memory, limits(5)))},
        {"sigquit.sh", limits(5), unexpected},
        {"ownreply.sh", limits(5), R"({"b":1,"a":"x\/y"})"},
        {"hangs.sh", limits(0.5), jsErrorReply(message(JSStopReason::time, limits(0.5)))},
        {"writes4104.sh", limits(5, 1), "{" + std::string(4103, 'x')},
        {"writes4105.sh", limits(5, 1), jsErrorReply("The script's output was larger than 4104 bytes, so it was discarded.")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(execute("1", c.limits, fixture(c.fixture)), q(c.reply)) << c.fixture;
    }
}

TEST(JSProcessSandboxTest, WorkerStartsBareInItsOwnGroupAtALowerPriority) {
    const auto reply = execute("1", JSLimits::standard, fixture("reportsstart.sh"));
    ASSERT_TRUE(reply);
    const auto r = nlohmann::json::parse(reply->toStdString());
    // A shell that starts with an empty environment sets PWD itself, so this value means that
    // nothing was inherited from the host.
    EXPECT_EQ(r["env"], "PWD=/");
    EXPECT_EQ(r["cwd"], "/");
    // Measured from this process's own priority, so it also holds when the tests run at a lower
    // one: 0 gives 10, while 12 gives 19, the lowest priority there is.
    EXPECT_EQ(r["nice"].get<int>(), std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10));
    // The worker leads its own process group, so a signal sent to that group does not reach the
    // host.
    EXPECT_EQ(r["pgid"], r["pid"]);
}

namespace {
// The children of a process, from /proc (empty when the kernel does not list them).
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;) out.push_back(child);
    return out;
}
// Running or sleeping, as opposed to gone or a zombie waiting for a reaper.
bool isAlive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The program name stands in parentheses and may itself contain spaces or a ")". The last ")"
    // ends it, and the state letter follows after one space.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}
}  // namespace

TEST(JSProcessSandboxTest, WorkerDiesWithTheHostThatStartedIt) {
    const std::string worker = fixture("hangs.sh").toStdString();
    // A forked copy of this process plays the host, so it can be killed without ending the test
    // run.
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        // The kill time of 60 seconds is far longer than the waits below, so the worker's end
        // can't come from this timeout. _exit keeps the copy from going on with the tests or
        // running exit handlers.
        runWorkerProcess(worker, "{}", 60, 1 << 16);
        ::_exit(0);
    }
    std::vector<pid_t> workers;
    // Polls for up to 200 times 10 ms, two seconds, until the forked host has started its worker.
    for (int i = 0; i < 200 && workers.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = childrenOf(host);
    }
    // The host must be killed and reaped before the skip, or it would outlive the test with its
    // worker.
    if (workers.empty()) {
        ::kill(host, SIGKILL);
        ::waitpid(host, nullptr, 0);
        GTEST_SKIP() << "this kernel does not list a process's children";
    }
    ASSERT_TRUE(isAlive(workers.front()));
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    bool gone = false;
    // The orphaned worker is no longer ours to wait for, so its state is polled. A zombie counts
    // as gone, since its new parent may reap it late.
    for (int i = 0; i < 200 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gone = !isAlive(workers.front());
    }
    EXPECT_TRUE(gone);
}

TEST(JSProcessSandboxTest, WorkerThatDoesNotReadItsInputIsJudgedAsUsual) {
    // 4,194,304 characters. The write can't finish when nobody reads, so the host must neither
    // block on it nor take the broken pipe for the script's result.
    const QString big(4 << 20, QLatin1Char('x'));  // far more than a pipe holds
    EXPECT_EQ(execute(big, limits(5), fixture("silent.sh")), q(jsErrorReply("The script produced no result.")));
}

TEST(JSProcessSandboxTest, OutputCapSaturates) {
    // 100,000 characters times 8, plus 4096. With INT64_MAX the same sum would overflow, so it
    // stops at the largest value.
    EXPECT_EQ(JSProcessSandbox::outputCap(JSLimits::standard), 804'096);
    EXPECT_EQ(JSProcessSandbox::outputCap(limits(5, INT64_MAX)), INT64_MAX);
    const auto request = JSProcessSandbox::request("a\"b", JSLimits::standard);
    ASSERT_TRUE(request);
    // The keys come out sorted, and the time limit stays a real number. The step budget and the
    // grace are not sent to the worker.
    EXPECT_EQ(*request, R"({"code":"a\"b","maxOutput":100000,"memoryGrowthLimit":268435456,"timeLimit":5.0})");
}
