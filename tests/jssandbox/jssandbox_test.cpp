#include "PellixJS/jssandbox.h"

#include "kernelsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix::js;
using pellix::test::await;

// The worker leaves scripts uninstrumented; the in-process sandbox instruments them, so the
// tick tells which one answered.
TEST(JSSandboxTest, UsesTheWorkerWhenThereIsOne) {
    SKIP_WITHOUT_SECCOMP();
    qputenv("PELLIX_JS_WORKER", PELLIX_TEST_WORKER);
    EXPECT_EQ(await(JSSandbox::standard()->execute("typeof __pellix_t", JSLimits::standard)),
              QStringLiteral(R"({"result":"undefined"})"));
}

TEST(JSSandboxTest, FallsBackInProcessWithoutAWorker) {
    qputenv("PELLIX_JS_WORKER", "/nonexistent/PellixJSWorker");
    EXPECT_EQ(await(JSSandbox::standard()->execute("typeof __pellix_t", JSLimits::standard)),
              QStringLiteral(R"({"result":"function"})"));
}
