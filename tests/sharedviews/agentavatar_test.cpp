/*
 * Checks how an agent's avatar is chosen and then how it is painted. The first tests ask
 * AgentAvatarLook::of for plain values: symbol or portrait, colour, sizes. The later ones load the
 * QML view through the fixture, find its parts by object name and read pixels from a grabbed
 * picture of the window. A picture shows only what has been rendered, so those tests let the event
 * loop run before they grab. Pixels are looked up at scene coordinates, which fits a device pixel
 * ratio of 1.
 */
#include "viewfixture.h"

#include "sharedviews/agentavatar.h"
#include "store/companioncharacter.h"

#include <QImage>

using namespace pellix;
using sharedviews::AgentAvatarLook;

namespace {

// The symbol and the colour are worked out even when a portrait is shown, because the ring still
// needs the colour.
TEST(AgentAvatarLook, PortraitOnlyForAKnownCharacterAndTheColourAsTheDesignReadsIt) {
    const QColor blue = QColor::fromRgbF(0, float(0x7A / 255.0), 1, 1);
    const QColor black = QColor::fromRgbF(0, 0, 0, 1);
    struct Case {
        const char *name;
        QString symbol, hex;
        std::optional<QString> character;
        bool portrait;
        QString shownSymbol;
        QColor color;
    };
    // A colour counts only with six digits, with or without the #; three digits, eight digits or
    // none give black. A character id must match exactly, or the symbol is shown instead. A symbol
    // the font lacks is replaced by the person symbol.
    const Case cases[] = {
        {"no character", "star.fill", "#007AFF", std::nullopt, false, "star.fill", blue},
        {"empty character", "star.fill", "007AFF", QString(), false, "star.fill", blue},
        {"unknown character", "star.fill", "#007AFF", QString("robot-9"), false, "star.fill", blue},
        {"case matters", "star.fill", "#007AFF", QString("Nova"), false, "star.fill", blue},
        {"known character", "star.fill", "#007AFF", QString("nova"), true, "star.fill", blue},
        {"three digits", "star.fill", "#FFF", std::nullopt, false, "star.fill", black},
        {"eight digits", "star.fill", "#007AFFFF", std::nullopt, false, "star.fill", black},
        {"empty colour", "star.fill", "", QString("ember"), true, "star.fill", black},
        {"a symbol the font lacks", "wand.and.stars.inverse", "#007AFF", std::nullopt, false,
         "person.crop.circle.fill", blue},
    };
    for (const auto &c : cases) {
        const auto look = AgentAvatarLook::of(c.symbol, c.hex, c.character, 50);
        EXPECT_EQ(look.portrait, c.portrait) << c.name;
        EXPECT_EQ(look.symbol, c.shownSymbol) << c.name;
        EXPECT_EQ(look.color, c.color) << c.name;
        // The character is read only in portrait cases, since several of the others hold no value.
        if (c.portrait) EXPECT_EQ(look.portraitAsset, "character_" + *c.character) << c.name;
    }
    // The symbol is 45 percent of the size: 9 at 20 and 45 at 100. The ring does not shrink in the
    // same way: 4 at size 100 would scale down to 0.8 at 20, but 1.5 is expected.
    EXPECT_EQ(AgentAvatarLook::of("star.fill", "#007AFF", std::nullopt, 20).symbolSize, 9);
    EXPECT_EQ(AgentAvatarLook::of("star.fill", "#007AFF", std::nullopt, 20).ringWidth, 1.5);
    EXPECT_EQ(AgentAvatarLook::of("star.fill", "#007AFF", std::nullopt, 100).symbolSize, 45);
    EXPECT_EQ(AgentAvatarLook::of("star.fill", "#007AFF", std::nullopt, 100).ringWidth, 4);
}

TEST(AgentAvatarLook, EveryCatalogueCharacterHasItsPortrait) {
    // The number is fixed on purpose in this test and in the painted one below, so a new character
    // needs both changed as well as its portrait added.
    ASSERT_EQ(store::CompanionCharacterCatalog::all().size(), 15);
    for (const auto &character : store::CompanionCharacterCatalog::all()) {
        // A null image means that the resource is missing or that no SVG reader could load it.
        const QImage portrait(":/qt/qml/Pellix/SharedViews/portraits/" + character.thumbnailAssetName + ".svg");
        EXPECT_FALSE(portrait.isNull()) << character.id.toStdString();
        EXPECT_EQ(portrait.width(), portrait.height()) << "square, so filling the frame keeps its shape";
    }
}

class AgentAvatarViewTest : public sharedviewstest::ViewFixture {};

// Five columns of 60 with gaps of 10 give three rows, one cell for each of the 15 ids.
TEST_F(AgentAvatarViewTest, TheCharactersInTheirRings) {
    show("Rectangle { color: PelColor.surfaceContent; width: 5 * 70 + 10; height: 3 * 70 + 10\n"
         "Grid { x: 10; y: 10; columns: 5; spacing: 10\n"
         "Repeater { model: characters; AgentAvatarView { required property string modelData; size: 60; "
         "themeColorHex: \"#007AFF\"; characterId: modelData } } } }",
         {{"characters", [] {
               QStringList ids;
               for (const auto &c : store::CompanionCharacterCatalog::all()) ids << c.id;
               return ids;
           }()}});
    // Gives the portraits time to load and be painted; a picture grabbed too early could show the
    // bare disc.
    test::spinFor(std::chrono::milliseconds(300));
    const QImage picture = view.grabWindow();
    int drawn = 0;
    // A std::function, because the lambda calls itself to walk the whole item tree. The point 8 in
    // from the left at mid height would have the plain theme colour if the portrait item were
    // visible but had painted nothing.
    std::function<void(QQuickItem *)> count = [&](QQuickItem *item) {
        // Inside the ring, a portrait's own colours rather than the theme colour behind it.
        if (item->objectName() == "agent-avatar-portrait" && item->isVisible() &&
            picture.pixelColor(item->mapToScene({8, 30}).toPoint()).rgb() != QColor(0, 0x7A, 0xFF).rgb())
            ++drawn;
        for (QQuickItem *child : item->childItems()) count(child);
    };
    count(view.contentItem());
    EXPECT_EQ(drawn, 15);
    shoot("agent-avatar-characters");
}

TEST_F(AgentAvatarViewTest, TheSymbolOnTheThemeDiscOrTheRingAroundThePortraitRedrawnOnEveryChange) {
    show("Rectangle { color: PelColor.surfaceContent; width: 240; height: 120\n"
         "Row { x: 10; y: 10; spacing: 10\n"
         "AgentAvatarView { objectName: \"small\"; size: 20; avatarSystemImage: \"star.fill\"; themeColorHex: \"#007AFF\" }\n"
         "AgentAvatarView { objectName: \"large\"; size: 100; avatarSystemImage: \"star.fill\"; themeColorHex: \"#007AFF\" }\n"
         "AgentAvatarView { objectName: \"portrait\"; size: 100; themeColorHex: \"#FF3B30\"; characterId: \"nova\" } } }");
    // Kept for the whole test: the same item is later changed in place to show that it redraws.
    auto *large = find("large");
    ASSERT_TRUE(large);
    auto symbolOf = [](QQuickItem *avatar) { return test::findItem(avatar, "agent-avatar-symbol"); };
    auto ringOf = [](QQuickItem *avatar) { return test::findItem(avatar, "agent-avatar-ring"); };
    EXPECT_EQ(symbolOf(find("small"))->property("font").value<QFont>().pixelSize(), 9);
    EXPECT_EQ(symbolOf(large)->property("font").value<QFont>().pixelSize(), 45);
    EXPECT_EQ(symbolOf(large)->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_FALSE(ringOf(large)->isVisible()) << "no ring around a symbol";
    EXPECT_FALSE(symbolOf(find("portrait"))->isVisible());
    EXPECT_TRUE(ringOf(find("portrait"))->isVisible());

    // The disc's colour, read from the picture.
    test::spinFor(std::chrono::milliseconds(50));
    const QImage picture = view.grabWindow();
    // Near the left rim at mid height, clear of the 45 pixel symbol in the middle, so the pixel
    // belongs to the disc.
    const QPointF edge = large->mapToScene({6, 50});
    EXPECT_EQ(picture.pixelColor(edge.toPoint()).rgb(), QColor(0, 0x7A, 0xFF).rgb());

    // The portrait fills the circle inside its ring: Nova's sky backdrop beside the head, not the red.
    auto *portrait = find("portrait");
    // 14 pixels in is past the 4 pixel ring. The portrait may take several frames to appear, so
    // the window is grabbed again until the colour is there or the wait runs out.
    const QPoint top = portrait->mapToScene({14, 50}).toPoint();
    EXPECT_TRUE(test::runUntil([&] { return view.grabWindow().pixelColor(top).rgb() == QColor(0xDD, 0xEF, 0xFF).rgb(); }))
        << view.grabWindow().pixelColor(top).name().toStdString();
    // One pixel below the top edge lies within the ring, which is painted in the theme colour.
    EXPECT_EQ(view.grabWindow().pixelColor(portrait->mapToScene({50, 1}).toPoint()).rgb(), QColor(0xFF, 0x3B, 0x30).rgb())
        << "the ring";
    shoot("agent-avatars");
    large->setProperty("themeColorHex", "#FFF");
    large->setProperty("size", 20);
    // Bindings follow a property at once, so the font can be read without waiting; the picture
    // below needs a new frame first.
    EXPECT_EQ(symbolOf(large)->property("font").value<QFont>().pixelSize(), 9) << "redrawn at the new size";
    test::spinFor(std::chrono::milliseconds(50));
    const QImage after = view.grabWindow();
    EXPECT_EQ(after.pixelColor(large->mapToScene({3, 10}).toPoint()).rgb(), QColor(Qt::black).rgb())
        << "three digits are black";
    // An empty id counts as no character: ring and symbol change places on the live item.
    portrait->setProperty("characterId", "");
    EXPECT_FALSE(ringOf(portrait)->isVisible());
    EXPECT_TRUE(symbolOf(portrait)->isVisible());
}

}  // namespace
