#pragma once

#include "store/modelcontext.h"

#include <QObject>

namespace pellix::shell {

// Tells the screens of one context that stored records changed: saves merged from other
// contexts and the application's own writes, which announce themselves (changed), and each
// save of the context itself with what it wrote (saved).
class StoreWatch : public QObject {
    Q_OBJECT
public:
    explicit StoreWatch(store::ModelContext &context, QObject *parent = nullptr);

    store::ModelContext &context() const { return m_context; }
    void announce() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
    void saved(const std::vector<pellix::store::StoreChange> &changes);

private:
    store::ModelContext &m_context;
};

}  // namespace pellix::shell
