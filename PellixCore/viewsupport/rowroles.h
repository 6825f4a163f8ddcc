#pragma once

#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pellix::viewsupport {

// The numbers and QML names of a list model's roles, in their declared order.
class RoleTable {
public:
    // A role's position: Qt::DisplayRole is the first role; -1 for a role not declared.
    int indexOf(int role) const;
    QHash<int, QByteArray> names() const;

protected:
    void add(int role, QByteArray name) { m_roles.emplace_back(role, std::move(name)); }

private:
    std::vector<std::pair<int, QByteArray>> m_roles;
};

// A list model's roles, each declared once with how it reads a row, for data() and roleNames():
//     static const RowRoles<Cell> roles{{MarkupRole, "markup", [](const Cell &c) { return c.markup; }}, ...};
//     return roles.value(m_cells[row], role);
template <typename Row>
class RowRoles : public RoleTable {
public:
    struct Role {
        int role;
        QByteArray name;
        std::function<QVariant(const Row &)> read;
    };

    RowRoles(std::initializer_list<Role> roles) {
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
