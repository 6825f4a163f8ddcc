#include "async/notifybatch.h"

#include <gtest/gtest.h>

#include <string>

using pellix::async::NotifyBatch;
using pellix::async::NotifyBatcher;

TEST(NotifyBatch, SignalsWaitForTheOutermostBatchAndAreNotRepeated) {
    NotifyBatcher batcher;
    std::string log;
    batcher.notify(1, [&] { log += "a"; });
    EXPECT_EQ(log, "a") << "outside a batch a change notifies at once";
    {
        NotifyBatch outer(batcher);
        batcher.notify(2, [&] { log += "b"; });
        {
            NotifyBatch inner(batcher);
            batcher.notify(1, [&] { log += "a"; });
            batcher.notify(2, [&] { log += "B"; });
        }
        EXPECT_EQ(log, "a") << "an inner batch ending emits nothing";
    }
    EXPECT_EQ(log, "aba");
}
