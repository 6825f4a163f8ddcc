/*
 * Finds a role's place by a linear walk, which RowRoles then uses as the index into its readers.
 */
#include "viewsupport/rowroles.h"

namespace pellix::viewsupport {

int RoleTable::indexOf(int role) const {
    // Replaced before the search, so the display role needs no entry of its own.
    if (role == Qt::DisplayRole) role = m_displayRole;
    for (size_t i = 0; i < m_roles.size(); ++i)
        if (m_roles[i].first == role) return int(i);
    return -1;
}

QHash<int, QByteArray> RoleTable::names() const {
    QHash<int, QByteArray> names;
    for (const auto &[role, name] : m_roles) names.insert(role, name);
    return names;
}

}  // namespace pellix::viewsupport
