/*
 * Fills a container with a predictable set of chats through one context: each thread gets its
 * messages before it is inserted, and a single save follows the last insert.
 */
#pragma once

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

namespace pellix::bench {

// Chats "T<t>" of messages "M<t>-<m>", 400 characters each, saved in one go.
inline void addChats(store::ModelContainer &container, int threads, int messagesEach) {
    // Ids restart at T0 on every call, so a second call on the same container repeats them.
    auto ctx = std::move(*container.makeContext());
    for (int t = 0; t < threads; ++t) {
        auto thread = store::ChatThread::make();
        thread->setId(QStringLiteral("T%1").arg(t));
        for (int m = 0; m < messagesEach; ++m)
            thread->appendMessage(store::ChatMessage::make(QStringLiteral("M%1-%2").arg(t).arg(m), store::MessageRole::user,
                                                           QString(400, u'x'), store::currentDate()));
        ctx->insert(thread);
    }
    (void)ctx->save();
}

}  // namespace pellix::bench
