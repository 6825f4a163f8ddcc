#pragma once

#include "text/json.h"

#include <QString>
#include <QVector>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace pellix::computeruse {

// One line of the outline a model reads: an element of the front application.
struct AXNode {
    QString id;  // "n1", "n2", … in pre-order, unique within one snapshot
    QString role;  // "AXButton", "AXWindow", … (AT-SPI roles are mapped to these names)
    std::optional<QString> label;  // at most 80 characters, absent when empty
    std::optional<QString> value;
    std::optional<std::array<int, 4>> frame;  // x, y, width, height in screen pixels
    bool enabled = true;
    int depth = 0;

    bool operator==(const AXNode &) const = default;
};

// One observation of the front application.
struct AXSnapshot {
    QString snapshotId;  // an upper-case UUID, one per observation
    QString app;
    std::optional<QString> bundleId;  // the desktop entry id, when the application has one
    std::optional<QString> windowTitle;
    std::vector<AXNode> nodes;
    bool truncated = false;
    qint64 takenAtMs = 0;

    bool operator==(const AXSnapshot &) const = default;

    // The numbered outline handed to the model.
    QString compactText() const;
    text::OrderedJson toJson() const;
    static std::optional<AXSnapshot> fromJson(const text::Json &json);
};

namespace AXCompactor {

inline constexpr int maxDepth = 6;
inline constexpr int maxNodes = 400;
inline constexpr int maxText = 80;

// One element as read from the accessibility tree, before compaction.
struct Raw {
    QString role;
    std::optional<QString> label;
    std::optional<QString> value;
    std::optional<std::array<int, 4>> frame;
    bool enabled = true;
    std::vector<Raw> children;
};

// Dropped with everything below them.
bool isSkippedRole(const QString &role);
// Folded away (children move up) when they carry no text, except at the root.
bool isContainerRole(const QString &role);
// The first `maxText` user-perceived characters; nothing when that is empty.
std::optional<QString> cut(const std::optional<QString> &text);

struct Result {
    std::vector<AXNode> nodes;
    bool truncated = false;
};
Result compact(const Raw &root);

// walk's Tree over elements that hold their role, label, value and children as members.
template <class Node>
struct MemberTree {
    QString role(const Node *n) const { return n->role; }
    std::optional<QString> label(const Node *n) const { return n->label; }
    std::optional<QString> value(const Node *n) const { return n->value; }
    std::vector<const Node *> children(const Node *n) const {
        std::vector<const Node *> out;
        out.reserve(n->children.size());
        for (const Node &c : n->children) out.push_back(&c);
        return out;
    }
};

// The one walk both the compaction and the live element map use: `visit` sees each element
// that becomes a node, with its id and depth, in pre-order. `Tree` gives an element's role,
// label, value and children.
template <class Element, class Tree, class Visit>
bool walk(const Element &root, const Tree &tree, Visit &&visit) {
    bool truncated = false;
    int counter = 0;
    auto go = [&](auto &self, const Element &e, int depth) -> void {
        if (counter >= maxNodes || depth > maxDepth) {
            truncated = true;
            return;
        }
        const QString role = tree.role(e);
        if (isSkippedRole(role)) return;
        const auto label = cut(tree.label(e));
        const auto value = cut(tree.value(e));
        int childDepth = depth;
        if (!(isContainerRole(role) && !label && !value && depth != 0)) {
            ++counter;
            visit(e, QStringLiteral("n") + QString::number(counter), role, label, value, depth);
            childDepth = depth + 1;
        }
        for (const auto &child : tree.children(e)) self(self, Element(child), childDepth);
    };
    go(go, root, 0);
    return truncated;
}

}  // namespace AXCompactor
}  // namespace pellix::computeruse
