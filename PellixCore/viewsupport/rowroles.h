#pragma once

#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pellix::viewsupport {

// The numbers and QML names of a list model's roles, and the one Qt's display role reads.
class RoleTable {
public:
    // A role's position in the table; -1 for a role not declared.
    int indexOf(int role) const;
    QHash<int, QByteArray> names() const;

protected:
    explicit RoleTable(int displayRole) : m_displayRole(displayRole) {}
    void add(int role, QByteArray name) { m_roles.emplace_back(role, std::move(name)); }

private:
    int m_displayRole;
    std::vector<std::pair<int, QByteArray>> m_roles;
};

// A list model's roles, each declared once with how it reads a row (a field, or a function of
// the row), for data() and roleNames():
//     static const RowRoles<Cell> roles(MarkupRole, {{MarkupRole, "markup", &Cell::markup}, ...});
//     return roles.value(m_cells[row], role);
template <typename Row>
class RowRoles : public RoleTable {
public:
    struct Role {
        int role;
        QByteArray name;
        std::function<QVariant(const Row &)> read;
    };

    RowRoles(int displayRole, std::initializer_list<Role> roles) : RoleTable(displayRole) {
        for (const Role &r : roles) {
            add(r.role, r.name);
            m_readers.push_back(r.read);
        }
    }

    // Nothing for a role not declared.
    QVariant value(const Row &row, int role) const {
        const int at = indexOf(role);
        return at < 0 ? QVariant() : m_readers[size_t(at)](row);
    }

private:
    std::vector<std::function<QVariant(const Row &)>> m_readers;
};

}  // namespace pellix::viewsupport
