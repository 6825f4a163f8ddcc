/*
 * Reduces a raw accessibility tree to a flat, numbered list of nodes and writes that list as an
 * outline or as JSON. The role tests and the text cut here are the rules that the shared walk in
 * the header applies to each element, so a change to them also changes the ids and depths that
 * every user of the walk sees. A snapshot keeps no parent links: the hierarchy survives only in
 * the pre-order of the nodes and their depth.
 */
#include "computeruse/axsnapshot.h"

#include "text/textutil.h"

#include <QSet>

namespace pellix::computeruse {

namespace AXCompactor {

// The walk returns at such an element before looking at its children, so a button below an AXImage
// is lost as well.
bool isSkippedRole(const QString &role) {
    static const QSet<QString> roles{QStringLiteral("AXUnknown"), QStringLiteral("AXImage"), QStringLiteral("AXSplitter"),
                                     QStringLiteral("AXGrowArea"), QStringLiteral("AXValueIndicator")};
    return roles.contains(role);
}

bool isContainerRole(const QString &role) {
    static const QSet<QString> roles{
        QStringLiteral("AXGroup"),      QStringLiteral("AXSplitGroup"), QStringLiteral("AXScrollArea"),
        QStringLiteral("AXLayoutArea"), QStringLiteral("AXToolbar"),    QStringLiteral("AXList"),
        QStringLiteral("AXOutline"),    QStringLiteral("AXTable"),      QStringLiteral("AXRow"),
        QStringLiteral("AXColumn"),     QStringLiteral("AXCell"),       QStringLiteral("AXTabGroup"),
        QStringLiteral("AXWindow"),     QStringLiteral("AXApplication"), QStringLiteral("AXWebArea"),
        QStringLiteral("AXSheet"),      QStringLiteral("AXDrawer"),     QStringLiteral("AXLayoutItem")};
    return roles.contains(role);
}

// Empty text must become an absent value, because the walk folds a container away only when both
// its label and value are absent. Counting graphemes keeps an accented letter or a joined emoji
// whole at the cut.
std::optional<QString> cut(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    QString kept = pellix::text::graphemePrefix(*text, maxText);
    if (kept.isEmpty()) return std::nullopt;
    return kept;
}

Result compact(const Raw &root) {
    Result result;
    // MemberTree hands out pointers into root, so root must stay alive and unchanged during the
    // walk; the nodes copy what they keep. The flag is set when the walk reaches an element after
    // 400 nodes or below depth 6, even if that element's role would have been skipped.
    result.truncated = walk(&root, MemberTree<Raw>{}, [&](const Raw *e, QString id, const QString &role,
                                                  const std::optional<QString> &label,
                                                  const std::optional<QString> &value, int depth) {
        result.nodes.push_back(AXNode{std::move(id), role, label, value, e->frame, e->enabled, depth});
    });
    return result;
}

}  // namespace AXCompactor

QString AXSnapshot::compactText() const {
    QString out = QStringLiteral("app: ") + app;
    if (bundleId) out += QStringLiteral(" (") + *bundleId + QLatin1Char(')');
    out += QStringLiteral("\nwindow: ") + (windowTitle ? *windowTitle : QStringLiteral("\u2014"));
    out += QStringLiteral("\nsnapshot: ") + snapshotId + QLatin1Char('\n');
    for (const AXNode &n : nodes) {
        // Two spaces per level, so an enabled button at depth 1 reads as two spaces and then: n2
        // AXButton "OK" @10,20 80x24.
        out += QString(n.depth * 2, u' ') + n.id + QLatin1Char(' ') + n.role;
        if (n.label && !n.label->isEmpty()) out += QStringLiteral(" \"") + *n.label + QLatin1Char('"');
        if (n.value && !n.value->isEmpty()) out += QStringLiteral(" = \"") + *n.value + QLatin1Char('"');
        if (n.frame) {
            const auto &f = *n.frame;
            out += QStringLiteral(" @%1,%2 %3x%4").arg(f[0]).arg(f[1]).arg(f[2]).arg(f[3]);
        }
        // Being enabled is the unmarked case, which keeps the outline short.
        if (!n.enabled) out += QStringLiteral(" (disabled)");
        out += QLatin1Char('\n');
    }
    if (truncated) out += QStringLiteral("\u2026 (tree truncated; observe a smaller region or interact to reveal more)\n");
    return out;
}

text::OrderedJson AXSnapshot::toJson() const {
    text::OrderedJson nodesJson = text::OrderedJson::array();
    for (const AXNode &n : nodes) {
        text::OrderedJson j;
        j["id"] = n.id;
        j["role"] = n.role;
        // An absent optional leaves its key out instead of writing null, since fromJson takes a
        // key's presence to mean there is a value.
        if (n.label) j["label"] = *n.label;
        if (n.value) j["value"] = *n.value;
        if (n.frame) j["frame"] = *n.frame;
        j["enabled"] = n.enabled;
        j["depth"] = n.depth;
        nodesJson.push_back(std::move(j));
    }
    text::OrderedJson j;
    j["snapshotId"] = snapshotId;
    j["app"] = app;
    if (bundleId) j["bundleId"] = *bundleId;
    if (windowTitle) j["windowTitle"] = *windowTitle;
    j["nodes"] = std::move(nodesJson);
    j["truncated"] = truncated;
    j["takenAt"] = takenAtMs;
    return j;
}

// All or nothing: a missing required key or a value of the wrong type throws inside, and the
// caller gets nothing instead of a partly filled snapshot.
std::optional<AXSnapshot> AXSnapshot::fromJson(const text::Json &j) {
    try {
        auto optionalString = [](const text::Json &o, const char *key) -> std::optional<QString> {
            if (!o.contains(key)) return std::nullopt;
            return o.at(key).get<QString>();
        };
        AXSnapshot s;
        s.snapshotId = j.at("snapshotId").get<QString>();
        s.app = j.at("app").get<QString>();
        s.bundleId = optionalString(j, "bundleId");
        s.windowTitle = optionalString(j, "windowTitle");
        for (const text::Json &n : j.at("nodes")) {
            AXNode node;
            node.id = n.at("id").get<QString>();
            node.role = n.at("role").get<QString>();
            node.label = optionalString(n, "label");
            node.value = optionalString(n, "value");
            if (n.contains("frame")) node.frame = n.at("frame").get<std::array<int, 4>>();
            node.enabled = n.at("enabled").get<bool>();
            node.depth = n.at("depth").get<int>();
            s.nodes.push_back(std::move(node));
        }
        s.truncated = j.at("truncated").get<bool>();
        s.takenAtMs = j.at("takenAt").get<qint64>();
        return s;
    } catch (const text::Json::exception &) {
        return std::nullopt;
    }
}

}  // namespace pellix::computeruse
