/*
 * Checks how a tree of accessibility elements is reduced to a short outline, how a snapshot of
 * that outline is written as text and JSON, and how large a screenshot may be. The compactor tests
 * build raw trees by hand, run AXCompactor::compact() and look at the ids, roles, depths and
 * labels that remain, and at the flag that says something was cut. The snapshot tests fill an
 * AXSnapshot directly, so they don't depend on the compactor.
 */
#include "computeruse/axsnapshot.h"
#include "computeruse/macaccessibility.h"

#include <gtest/gtest.h>

using namespace pellix::computeruse;
using Raw = AXCompactor::Raw;

namespace {

// A missing label (nullopt) and an empty one are different inputs here, and the text test below
// passes both.
Raw el(const char *role, std::optional<QString> label = std::nullopt, std::vector<Raw> children = {}) {
    Raw r;
    r.role = QString::fromUtf8(role);
    r.label = std::move(label);
    r.children = std::move(children);
    return r;
}

// A chain of `levels` elements of `role` ending in a labelled button.
Raw chain(const char *role, int levels, std::optional<QString> label = std::nullopt) {
    // Built from the inside out: the button comes first and each turn wraps what exists so far, so
    // the last element made is the outermost.
    Raw inner = el("AXButton", QStringLiteral("deep"));
    for (int i = 0; i < levels; ++i) inner = el(role, label, {std::move(inner)});
    return inner;
}

// Writes the outline as one line for comparison, for example "n1:AXApplication@0 n2:AXButton@1":
// id, role and depth of each node in output order.
QString ids(const AXCompactor::Result &r) {
    QStringList out;
    for (const AXNode &n : r.nodes) out << n.id + QLatin1Char(':') + n.role + QLatin1Char('@') + QString::number(n.depth);
    return out.join(QLatin1Char(' '));
}

}  // namespace

TEST(AXCompactor, AThousandButtonsStopAt400) {
    Raw root = el("AXApplication", QStringLiteral("Calc"));
    for (int i = 0; i < 1000; ++i) root.children.push_back(el("AXButton", QString::number(i)));
    const auto r = AXCompactor::compact(root);
    // The root counts towards the 400, which leaves 399 buttons, numbered 0 to 398. So node n400
    // carries the label "398".
    ASSERT_EQ(r.nodes.size(), 400u);
    EXPECT_EQ(r.nodes.back().id, QStringLiteral("n400"));
    EXPECT_EQ(r.nodes.back().label, QStringLiteral("398"));
    EXPECT_TRUE(r.truncated);
}

TEST(AXCompactor, DepthCountsOnlyEmittedAncestors) {
    // Six labelled groups put the button at depth 7: cut, and the outline says so.
    const auto deep = AXCompactor::compact(el("AXApplication", std::nullopt, {chain("AXGroup", 6, QStringLiteral("g"))}));
    // The application at depth 0 and the groups at depths 1 to 6 make seven nodes; the button at 7
    // is one level too deep.
    EXPECT_EQ(deep.nodes.size(), 7u);
    EXPECT_TRUE(deep.truncated);
    // The same depth of bare groups folds away, and the button sits at depth 1.
    const auto folded = AXCompactor::compact(el("AXApplication", std::nullopt, {chain("AXGroup", 6)}));
    EXPECT_EQ(ids(folded), QStringLiteral("n1:AXApplication@0 n2:AXButton@1"));
    EXPECT_FALSE(folded.truncated);
}

TEST(AXCompactor, FoldsBareContainersKeepsLabelledOnesAndTheRoot) {
    Raw root = el("AXGroup", std::nullopt,
                  {el("AXGroup", std::nullopt, {el("AXButton", QStringLiteral("a"))}),
                   el("AXGroup", QStringLiteral("Tools"), {el("AXButton", QStringLiteral("b"))}),
                   el("AXImage", QStringLiteral("logo"), {el("AXButton", QStringLiteral("hidden"))}),
                   el("AXCheckBox", QStringLiteral("c"))});
    const auto r = AXCompactor::compact(root);
    // Ids are given only to nodes that are kept, so they have no gaps. The first group folds and
    // its button moves up to depth 1, "Tools" stays with its button at depth 2, and the image goes
    // with all it contains. The root stays although it is a bare group.
    EXPECT_EQ(ids(r), QStringLiteral("n1:AXGroup@0 n2:AXButton@1 n3:AXGroup@1 n4:AXButton@2 n5:AXCheckBox@1"));
    EXPECT_FALSE(r.truncated) << "a skipped subtree is not a truncation";
}

TEST(AXCompactor, CutsTextToEightyUserPerceivedCharacters) {
    Raw root = el("AXApplication");
    root.children.push_back(el("AXStaticText", QString(100, u'x')));
    // Empty strings for label and value must come out as absent, so the outline shows no empty
    // quotes for them.
    Raw empty = el("AXButton", QString());
    empty.value = QString();
    root.children.push_back(empty);
    // 81 flags of two scalars each: 80 flags are kept whole.
    QString flags;
    for (int i = 0; i < 81; ++i) flags += QStringLiteral("\U0001F1EC\U0001F1E7");
    root.children.push_back(el("AXStaticText", flags));
    const auto r = AXCompactor::compact(root);
    ASSERT_EQ(r.nodes.size(), 4u);
    EXPECT_EQ(r.nodes[1].label, QString(80, u'x'));
    EXPECT_EQ(r.nodes[2].label, std::nullopt);
    EXPECT_EQ(r.nodes[2].value, std::nullopt);
    // Each flag is two code points, each stored as a surrogate pair, so it takes 4 UTF-16 units
    // and 80 flags take 320. A cut by units or code points would split the text far earlier.
    EXPECT_EQ(r.nodes[3].label->size(), 80 * 4);
}

TEST(AXSnapshot, CompactText) {
    AXSnapshot s;
    s.snapshotId = QStringLiteral("7E1A3C52-0000-4000-8000-000000000001");
    s.app = QStringLiteral("Text Editor");
    s.bundleId = QStringLiteral("org.gnome.TextEditor");
    s.nodes = {AXNode{QStringLiteral("n1"), QStringLiteral("AXApplication"), QStringLiteral("Text Editor"), {}, {}, true, 0},
               AXNode{QStringLiteral("n2"), QStringLiteral("AXButton"), QStringLiteral("Save \"now\""), {},
                      std::array<int, 4>{10, 20, 80, 30}, false, 1},
               AXNode{QStringLiteral("n3"), QStringLiteral("AXTextField"), {}, QStringLiteral("hi"), {}, true, 1}};
    // Each level indents by two spaces, and parts a node lacks are left out. A missing window
    // title is shown as a dash, the frame as position and size, and "(disabled)" appears only when
    // the enabled flag is false. Quotes inside a label are written as they are, without escaping.
    EXPECT_EQ(s.compactText(), QStringLiteral("app: Text Editor (org.gnome.TextEditor)\n"
                                              "window: \u2014\n"
                                              "snapshot: 7E1A3C52-0000-4000-8000-000000000001\n"
                                              "n1 AXApplication \"Text Editor\"\n"
                                              "  n2 AXButton \"Save \"now\"\" @10,20 80x30 (disabled)\n"
                                              "  n3 AXTextField = \"hi\"\n"));
    // Without a bundle id the brackets after the name go too, so the first line is the bare
    // application name.
    s.bundleId.reset();
    s.windowTitle = QStringLiteral("notes.txt");
    s.truncated = true;
    const QString text = s.compactText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("app: Text Editor\nwindow: notes.txt\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(
        "\n\u2026 (tree truncated; observe a smaller region or interact to reveal more)\n")));
}

TEST(AXSnapshot, JsonRoundTripLeavesAbsentFieldsOut) {
    AXSnapshot s;
    s.snapshotId = QStringLiteral("ID");
    s.app = QStringLiteral("App");
    s.windowTitle = QStringLiteral("W");
    // This time in milliseconds does not fit into 32 bits, so the round trip also shows that the
    // full width is kept.
    s.takenAtMs = 1'700'000'000'123;
    s.nodes = {AXNode{QStringLiteral("n1"), QStringLiteral("AXButton"), {}, QStringLiteral("v"),
                      std::array<int, 4>{1, 2, 3, 4}, true, 0}};
    const auto json = s.toJson();
    EXPECT_FALSE(json.contains("bundleId"));
    EXPECT_FALSE(json["nodes"][0].contains("label"));
    EXPECT_EQ(json["takenAt"], 1'700'000'000'123);
    // Goes through real text, not just the JSON object, so that writing and parsing are covered as
    // well.
    const auto back = AXSnapshot::fromJson(pellix::text::Json::parse(json.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // An object that has only the application name is refused as a whole instead of giving a
    // half-filled snapshot.
    EXPECT_FALSE(AXSnapshot::fromJson(pellix::text::Json::parse(R"({"app":"x"})")));
}

TEST(Screenshot, AtMost1280WideWithTheHeightScaledAlike) {
    EXPECT_EQ(MacAccessibility::screenshotSize(QSize(2560, 1440)), QSize(1280, 720));
    EXPECT_EQ(MacAccessibility::screenshotSize(QSize(1024, 768)), QSize(1024, 768));
    // The height is rounded down: 768 × 1280 / 1366 is about 719.65 and becomes 719. Smaller
    // pictures, like the one of 1024 above, are not enlarged.
    EXPECT_EQ(MacAccessibility::screenshotSize(QSize(1366, 768)), QSize(1280, 719));
}
