/*
 * Shows a vector of plain rows to QML as a flat list model whose roles are pairs of a name and a
 * getter. A role's number is Qt::UserRole plus its place in the list given to the constructor, and
 * roleNames and data both count on that. Rows change only through replace, which resets the model.
 */
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

namespace pellix::agentscreens {

// Rows of one kind, read through their roles; the whole list is replaced when the store changes.
template <typename Row>
class AgentScreenRows : public QAbstractListModel {
public:
    using Roles = std::vector<std::pair<QByteArray, std::function<QVariant(const Row &)>>>;
    AgentScreenRows(Roles roles, QObject *parent) : QAbstractListModel(parent), m_roles(std::move(roles)) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
        const int at = role - Qt::UserRole;
        // Display text comes from the first role, so the role list must not be empty.
        if (role == Qt::DisplayRole) return m_roles.front().second(m_rows[size_t(index.row())]);
        if (at < 0 || at >= int(m_roles.size())) return {};
        return m_roles[size_t(at)].second(m_rows[size_t(index.row())]);
    }
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (int i = 0; i < int(m_roles.size()); ++i) names.insert(Qt::UserRole + i, m_roles[size_t(i)].first);
        return names;
    }
    void replace(std::vector<Row> rows) {
        // The swap has to sit between begin and end: views drop their old indexes there and read
        // everything again afterwards.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<Row> &rows() const { return m_rows; }

private:
    Roles m_roles;
    std::vector<Row> m_rows;
};

}  // namespace pellix::agentscreens
