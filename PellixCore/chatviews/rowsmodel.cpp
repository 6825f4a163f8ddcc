/*
 * Serves a list of maps to views, each map keyed by role name. Role numbers start at Qt::UserRole
 * + 1 in constructor order, an offset that data and roleNames must share.
 */
#include "chatviews/rowsmodel.h"

namespace pellix::chatviews {

RowsModel::RowsModel(QByteArrayList roles, QObject *parent) : QAbstractListModel(parent), m_roles(std::move(roles)) {}

void RowsModel::setRows(QList<QVariantMap> rows) {
    // Rows are compared by position, so moving one row reports each position whose content now
    // differs.
    if (rows.size() == m_rows.size()) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i]) continue;
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    Q_EMIT countChanged();
}

int RowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant RowsModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int field = role - Qt::UserRole - 1;
    // Shows the first role's field. This must precede the range check, as DisplayRole gives a
    // negative field; value(0) is an empty name when there are no roles.
    if (role == Qt::DisplayRole) return m_rows[index.row()].value(QString::fromLatin1(m_roles.value(0)));
    if (field < 0 || field >= m_roles.size()) return {};
    return m_rows[index.row()].value(QString::fromLatin1(m_roles[field]));
}

QHash<int, QByteArray> RowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i) names.insert(Qt::UserRole + 1 + i, m_roles[i]);
    return names;
}

}  // namespace pellix::chatviews
