#include "budget/usagemessagesmemo.h"

#include <QCoreApplication>
#include <QThread>

namespace pellix::budget {

UsageMessagesMemo::Messages
UsageMessagesMemo::assistantMessages(const QList<std::shared_ptr<store::ChatThread>> &threads) {
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    if (m_cached) return *m_cached;
    ++m_computations;
    Messages out;
    for (const auto &thread : threads) {
        if (!thread) continue;
        for (const auto &m : thread->messages())
            if (m && m->roleRaw() == QLatin1String("assistant")) out.append(m);
    }
    m_cached = out;
    return out;
}

}  // namespace pellix::budget
