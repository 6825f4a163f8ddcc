/*
 * Checks which way JSSandbox takes for a script and what it tells the caller: the reply, the path
 * (worker, in process or not run) and the reason for a fallback. Most cases inject a fixed worker
 * lookup, so a missing, failing or refusing worker can be staged without touching the installed
 * one. run and probe are asked on the same sandbox, and their accounts have to agree.
 */
#include "PellixJS/jscooperativesandbox.h"
#include "PellixJS/jssandbox.h"

#include "kernelsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace pellix::js;
using pellix::test::await;

namespace {
QString fixture(const char *name) { return QStringLiteral(PELLIX_TEST_FIXTURES "/") + QString::fromUtf8(name); }

// The lookup is captured by value, so the sandbox gets the same answer each time it asks, even
// after the caller's copy is gone.
std::shared_ptr<JSSandbox> sandboxWith(JSWorkerLookup lookup) {
    return std::make_shared<JSSandbox>(JSCooperativeSandbox::make(), std::make_shared<JSWallClock>(),
                                       [lookup] { return lookup; });
}

JSLimits unboundedMemory() {
    JSLimits l = JSLimits::standard;
    l.memoryGrowthLimit = kJSNoMemoryLimit;
    return l;
}
}  // namespace

// The worker leaves scripts uninstrumented; the in-process sandbox instruments them, so the
// tick tells which one answered.
TEST(JSSandboxTest, FindsTheWorkerOfThisBuildWithoutBeingTold) {
    SKIP_WITHOUT_SECCOMP();
    // Cleared before the sandbox is made, so that a setting in the tester's environment cannot
    // pick the worker. It stays cleared for later tests in this process.
    qunsetenv("PELLIX_JS_WORKER");
    auto sandbox = JSSandbox::standard();
    const JSSandboxRun run = await(sandbox->run("typeof __pellix_t", JSLimits::standard));
    EXPECT_EQ(run.reply, QStringLiteral(R"({"result":"undefined"})"));
    EXPECT_EQ(run.path, JSSandboxPath::worker);
    EXPECT_EQ(sandbox->fallbackReason(), QString());
    EXPECT_EQ(await(sandbox->probe()), QStringLiteral(R"({"result":2,"sandboxed":true})"));
}

TEST(JSSandboxTest, FallsBackOnlyWhenTheWorkerCannotRunAndSaysWhy) {
    struct Case {
        const char *name;
        // Holds either a program to start or, with no path, the reason why there is none.
        JSWorkerLookup lookup;
        QString reason;
        QString probe;  // empty: the probe names the reason
    };
    const Case cases[] = {
        {"no worker", {std::nullopt, QStringLiteral("no executable script worker at /x")},
         QStringLiteral("no executable script worker at /x")},
        {"exec fails", {fixture("cannotstart.sh"), {}},
         QStringLiteral("the script worker %1 could not be started (%2)")
             .arg(fixture("cannotstart.sh"), QString::fromLocal8Bit(std::strerror(ENOENT)))},
        {"confinement refused", {QStringLiteral(PELLIX_TEST_REFUSE_SECCOMP), {}},
         QStringLiteral("the system refused the script worker's confinement (no_new_privs, Landlock or seccomp)"),
         // The probe is the worker's own account.
         QStringLiteral(R"({"error":"The script sandbox could not start, so the script was not run.","sandboxed":false})")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the refusal row sets a probe text, so that field also marks the row that depends on
        // the kernel.
        if (!c.probe.isEmpty() && !kernelHasSeccompFilters()) continue;  // the helper needs a filter itself
        // A new sandbox for each row keeps one row's fallback reason out of the next.
        auto sandbox = sandboxWith(c.lookup);
        // Only a script that asks for no memory bound runs in process.
        JSSandboxRun run = await(sandbox->run("typeof __pellix_t", unboundedMemory()));
        EXPECT_EQ(run.reply, QStringLiteral(R"({"result":"function"})"));
        EXPECT_EQ(run.path, JSSandboxPath::inProcess);
        EXPECT_EQ(run.fallbackReason, c.reason);
        EXPECT_EQ(sandbox->fallbackReason(), c.reason);

        // The same script with the standard memory bound must not run at all: the reply joins the
        // worker's failure with the in-process sandbox's refusal.
        run = await(sandbox->run("typeof __pellix_t", JSLimits::standard));
        EXPECT_EQ(run.path, JSSandboxPath::notRun);
        EXPECT_EQ(run.reply.toStdString(),
                  jsErrorReply("The script worker is not available (" + c.reason.toStdString() + "). " +
                               JSCooperativeSandbox::memoryRefusal(JSLimits::standard)));

        EXPECT_EQ(await(sandbox->probe()),
                  c.probe.isEmpty() ? QStringLiteral(R"({"error":"%1","sandboxed":false})").arg(c.reason) : c.probe);
    }
}

TEST(JSSandboxTest, AWorkerThatRanKeepsItsReplyWhateverItSays) {
    // A reply of the worker's own is never a reason to run the script a second time in process.
    auto sandbox = sandboxWith({fixture("ownreply.sh"), {}});
    const JSSandboxRun run = await(sandbox->run("1", JSLimits::standard));
    // The key order and the escaped slash show that the worker's text is passed on as it stands,
    // not parsed and written anew.
    EXPECT_EQ(run.reply, QStringLiteral(R"({"b":1,"a":"x\/y"})"));
    EXPECT_EQ(run.path, JSSandboxPath::worker);
    EXPECT_EQ(run.fallbackReason, QString());
}
