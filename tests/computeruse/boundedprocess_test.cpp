/*
 * Runs real child processes through BoundedProcess::run and checks what comes back: capped output
 * per stream, exit status or signal, time-out, cancellation and the end of the whole process
 * group. runSh starts /bin/sh on a fixture script and waits for the result. The tests about
 * descendants pass the script a path for a pid file; readPid reads it afterwards and processGone
 * polls until that process has disappeared.
 */
#include "computeruse/boundedprocess.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <stop_token>

using namespace pellix::computeruse;
using namespace std::chrono_literals;

namespace {

QString fixture(const char *name) { return QDir(QStringLiteral(PELLIX_COMPUTERUSE_FIXTURES)).filePath(QString::fromUtf8(name)); }

// The script path goes in front of the arguments because sh takes its first operand as the file to
// run, so a fixture needs no execute bit. A launch failure is recorded without ending the test,
// and the caller then goes on with a default Output.
BoundedProcess::Output runSh(const char *script, QStringList args, BoundedProcess::Options options = {},
                             std::stop_token stop = {}) {
    args.prepend(fixture(script));
    auto result = pellix::test::await(BoundedProcess::run(QStringLiteral("/bin/sh"), args, options, stop));
    if (!result) ADD_FAILURE() << "launch failed: " << result.error().message.toStdString();
    return result.value_or(BoundedProcess::Output{});
}

// Signal 0 delivers nothing and only asks whether the pid exists. ESRCH is required because
// another error, such as EPERM, would mean the process is still there. A killed process keeps its
// pid until it is reaped, hence the polling.
bool processGone(pid_t pid) {
    return pellix::test::runUntil([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5s);
}

// Gives -1 when the file cannot be opened and 0 when its text is not a number. Neither names a
// single process: kill takes 0 and negative values as groups.
pid_t readPid(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return pid_t(f.readAll().trimmed().toInt());
}

}  // namespace

TEST(BoundedProcess, KeepsTheFirstBytesOfEachStreamAndKeepsDraining) {
    struct Case {
        int outBytes, errBytes;
        qsizetype cap;
    };
    // Well beyond a pipe's buffer: a child that were not drained would block and time out.
    for (const Case c : {Case{300'000, 0, 262'144}, Case{1'000'000, 1'000'000, 10}, Case{5, 3, 262'144}}) {
        BoundedProcess::Options options;
        options.maxOutputBytes = c.cap;
        options.timeout = 30s;
        const auto out = runSh("flood.sh", {QString::number(c.outBytes), QString::number(c.errBytes)}, options);
        // The first case asks for 300,000 bytes and keeps 262,144; the second keeps 10 of a
        // million on both streams; the third stays under the cap and keeps its 5 and 3. Each
        // stream has its own cap, so a full stdout takes nothing from stderr.
        EXPECT_EQ(out.stdoutText, QString(std::min<qsizetype>(c.outBytes, c.cap), u'a'));
        EXPECT_EQ(out.stderrText, QString(std::min<qsizetype>(c.errBytes, c.cap), u'b'));
        EXPECT_EQ(out.status, 0);
        EXPECT_FALSE(out.timedOut);
        EXPECT_FALSE(out.crashed);
    }
}

TEST(BoundedProcess, AProgramThatFinishesInTimeIsNotTimedOut) {
    BoundedProcess::Options options;
    options.timeout = 300ms;
    const auto out = runSh("stdin.sh", {QStringLiteral("leave")}, options);
    EXPECT_EQ(out.status, 3);
    EXPECT_FALSE(out.timedOut);
    pellix::test::spinFor(500ms);  // past the limit: nothing changes after the answer
}

TEST(BoundedProcess, TheTimeLimitTerminatesThenKillsAChildThatIgnoresTerminate) {
    BoundedProcess::Options options;
    options.timeout = 300ms;
    options.killGrace = 400ms;
    {
        // sleep leaves SIGTERM at its default action, so the first signal ends it and the kill is
        // not needed. When crashed is true, status holds the signal number instead of an exit
        // code.
        const auto out = pellix::test::await(
            BoundedProcess::run(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, options));
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->timedOut);
        EXPECT_TRUE(out->crashed);
        EXPECT_EQ(out->status, SIGTERM);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto out = runSh("ignoreterm.sh", {}, options);
    // Only a lower bound is checked: 300 ms until terminate plus 400 ms of grace, so the kill may
    // not come before 700 ms. The clock starts before the launch, which can only lengthen the
    // measured time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, options.timeout + options.killGrace);
    EXPECT_TRUE(out.timedOut);
    EXPECT_EQ(out.status, SIGKILL);
    // What the child wrote before it was killed is still returned.
    EXPECT_EQ(out.stdoutText, QStringLiteral("ready\n"));
}

TEST(BoundedProcess, AGrandchildNeverOutlivesTheChild) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("grandchild.pid"));
    // The child exits at once while its grandchild holds the pipes: the call still returns
    // (not after the grandchild's 30 s) and the grandchild is gone.
    {
        BoundedProcess::Options options;
        options.timeout = 20s;
        const auto started = std::chrono::steady_clock::now();
        const auto out = runSh("grandchild.sh", {pidFile}, options);
        // 15 s is also below the 20 s time-out, so a call that came back only because its limit
        // ran out would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_EQ(out.stdoutText, QStringLiteral("started\n"));
        EXPECT_EQ(out.status, 0);
        EXPECT_FALSE(out.timedOut);
        const pid_t grandchild = readPid(pidFile);
        // Fatal, because a pid of 0 or -1 would make the check below probe a whole group of
        // processes.
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(processGone(grandchild));
    }
    // At the time-out the whole group ends, the grandchild with it.
    {
        BoundedProcess::Options options;
        options.timeout = 300ms;
        const auto out = runSh("grandchild.sh", {pidFile, QStringLiteral("wait")}, options);
        EXPECT_TRUE(out.timedOut);
        const pid_t grandchild = readPid(pidFile);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(processGone(grandchild));
    }
}

TEST(BoundedProcess, StandardInput) {
    BoundedProcess::Options options;
    options.timeout = 20s;
    // Without input the child reads end of file at once.
    EXPECT_EQ(runSh("stdin.sh", {}, options).stdoutText, QStringLiteral("[]"));

    options.input = QStringLiteral("héllo €");
    // Text travels as UTF-8 in both directions: the é takes two bytes and the € three, and both
    // come back whole.
    EXPECT_EQ(runSh("stdin.sh", {}, options).stdoutText, QStringLiteral("[héllo €]"));

    // Much more than a pipe holds, to a child that leaves without reading: the write fails
    // quietly (no broken-pipe signal here) and the child's own status comes back.
    options.input = QString(2'000'000, u'x');
    const auto out = runSh("stdin.sh", {QStringLiteral("leave")}, options);
    EXPECT_EQ(out.status, 3);
    EXPECT_FALSE(out.crashed);
}

TEST(BoundedProcess, ACutMultiByteCharacterBecomesTheReplacementCharacter) {
    BoundedProcess::Options options;
    options.timeout = 20s;
    EXPECT_EQ(runSh("partialchar.sh", {}, options).stdoutText, QStringLiteral("a\uFFFD"));
    // The cap cuts "€" after its first two bytes.
    options.input = QStringLiteral("a€b");
    options.maxOutputBytes = 4;
    // The full output would be "[a€b]". Four bytes hold "[", "a" and the first two of the three
    // bytes of "€", and that incomplete rest decodes to a single U+FFFD.
    EXPECT_EQ(runSh("stdin.sh", {}, options).stdoutText, QStringLiteral("[a\uFFFD"));
}

TEST(BoundedProcess, AMissingProgramFailsToStart) {
    const auto out = pellix::test::await(
        BoundedProcess::run(QStringLiteral("/nonexistent/program"), {}, BoundedProcess::Options{}));
    // A launch failure arrives as the error side of the result, with errno as its code, so it
    // can't be mistaken for a program that ran and returned a status.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, ENOENT);
    EXPECT_FALSE(out.error().message.isEmpty());
}

TEST(BoundedProcess, AStopEndsTheGroupAtOnce) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("grandchild.pid"));
    std::stop_source stop;
    // The timer fires from the event loop while runSh waits. The delay leaves the script time to
    // start its grandchild and write the pid file read below.
    QTimer::singleShot(300ms, [&] { stop.request_stop(); });
    BoundedProcess::Options options;
    options.timeout = 20s;
    const auto out = runSh("grandchild.sh", {pidFile, QStringLiteral("wait")}, options, stop.get_token());
    EXPECT_TRUE(out.cancelled);
    // A stop and a time-out are reported separately; the stop comes long before the 20 s limit.
    EXPECT_FALSE(out.timedOut);
    EXPECT_TRUE(processGone(readPid(pidFile)));
}
