#pragma once

#include <QAbstractItemModel>
#include <QStringList>

namespace pellix::agentscreenstest {

// One role of every row, as text.
inline QStringList column(const QAbstractItemModel *model, const char *role) {
    const int r = model->roleNames().key(role);
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data(r).toString();
    return out;
}

}  // namespace pellix::agentscreenstest
