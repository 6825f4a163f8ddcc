#pragma once

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

namespace pellix::test {

// One element of a window's accessibility tree, as a screen reader meets it over AT-SPI.
struct SpokenElement {
    QString name;
    QString description;
    QAccessible::Role role = QAccessible::NoRole;
    QString objectName;  // of the item it stands for, to say which one
};

// The shown elements of the window's accessibility tree, in tree order; turns accessibility on.
inline std::vector<SpokenElement> spokenTree(QQuickWindow *window) {
    QAccessible::setActive(true);
    std::vector<SpokenElement> out;
    auto walk = [&](auto &self, QAccessibleInterface *node, int depth) -> void {
        if (!node || !node->isValid() || depth > 256 || node->state().invisible) return;
        auto *item = qobject_cast<QQuickItem *>(node->object());
        out.push_back({node->text(QAccessible::Name), node->text(QAccessible::Description), node->role(),
                       item ? item->objectName() : QString()});
        for (int i = 0; i < node->childCount(); ++i) self(self, node->child(i), depth + 1);
    };
    walk(walk, QAccessible::queryAccessibleInterface(window), 0);
    return out;
}

// A text shaped like an identifier (kebab-case or dotted, no space): spoken letter by letter.
inline bool identifierShaped(const QString &text) {
    static const QRegularExpression shape(QStringLiteral("^[a-z][A-Za-z0-9_]*(?:[.-][A-Za-z0-9_]+)+$"));
    return shape.match(text).hasMatch();
}

inline QStringList spokenNames(const std::vector<SpokenElement> &tree) {
    QStringList names;
    for (const auto &e : tree) names << e.name;
    return names;
}

// The elements whose name is an identifier, each as "name (objectName)".
inline QStringList identifierNames(const std::vector<SpokenElement> &tree) {
    QStringList out;
    for (const auto &e : tree)
        if (identifierShaped(e.name)) out << e.name + QStringLiteral(" (") + e.objectName + u')';
    return out;
}

}  // namespace pellix::test
