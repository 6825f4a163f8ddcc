/*
 * Pins down what the design's C++ helpers hand to the views: colour token and symbol names,
 * opacities, scales, sizes and positions. Most tests call the helpers directly with no window; one
 * reads the QML sources and the icon font instead. Tables pair an enum value with its expected
 * look, and the enums for status, button role and orb kind are also sent through their raw value
 * and back. A deliberate change to a style number or orb formula has to be repeated here.
 */
#include "design/pelbuttonstyle.h"
#include "design/peldesign.h"
#include "design/pelstatus.h"
#include "design/pelsymbols.h"
#include "design/pelvoiceorb.h"
#include "design/pressablebuttonstyle.h"

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QRawFont>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pellix::design;

// A new tone needs a row here, since the loop covers just the listed ones. The symbol is compared
// by name and also looked up in the symbol table, so a name that is spelled the same in both
// places but has no glyph still fails.
TEST(PelStatusTest, EveryToneHasItsColoursSymbolAndName) {
    const struct {
        PelStatus status;
        const char *foreground, *soft, *symbol, *spoken;
    } rows[] = {
        {PelStatus::info, "textLink", "accentSoft", "info.circle.fill", "Note"},
        {PelStatus::success, "statusSuccess", "statusSuccessSoft", "checkmark.circle.fill", "Success"},
        {PelStatus::warning, "statusWarning", "statusWarningSoft", "exclamationmark.triangle.fill", "Warning"},
        {PelStatus::danger, "statusDanger", "statusDangerSoft", "exclamationmark.octagon.fill", "Problem"},
        {PelStatus::plus, "plusGold", "plusGoldSoft", "sparkles", "Plus"},
    };
    for (const auto &r : rows) {
        const auto l = statusLook(r.status);
        EXPECT_EQ(l.foreground, QLatin1String(r.foreground));
        EXPECT_EQ(l.soft, QLatin1String(r.soft));
        EXPECT_EQ(l.symbol, QLatin1String(r.symbol));
        EXPECT_EQ(l.spokenName, QLatin1String(r.spoken));
        EXPECT_TRUE(PelSymbols::contains(l.symbol)) << r.symbol;
        // Round trip: the raw value of a tone must parse back to the same tone, or a view that
        // passes tones as text would show another one.
        EXPECT_EQ(statusFrom(rawValue(r.status)), r.status);
    }
}

TEST(PelStatusTest, BannerActionNeedsBothTitleAndAction) {
    EXPECT_TRUE(bannerShowsAction(QStringLiteral("Retry"), true));
    EXPECT_FALSE(bannerShowsAction(QStringLiteral("Retry"), false));
    EXPECT_FALSE(bannerShowsAction(QString(), true));
    EXPECT_TRUE(bannerShowsAction(QStringLiteral(""), true));  // an empty title is still a title
    EXPECT_EQ(bannerMessageColor(true), QStringLiteral("textSecondary"));
    EXPECT_EQ(bannerMessageColor(false), QStringLiteral("textPrimary"));

    // The same rule through the object that takes its title as a QVariant. An invalid QVariant and
    // one holding nullptr, which is how undefined and null arrive from QML, both count as no
    // title.
    PelDesign design;
    EXPECT_TRUE(design.bannerShowsAction(QStringLiteral("Retry"), true));
    EXPECT_FALSE(design.bannerShowsAction(QVariant(), true));
    EXPECT_FALSE(design.bannerShowsAction(QVariant::fromValue(nullptr), true));
    EXPECT_FALSE(design.bannerShowsAction(QStringLiteral("Retry"), false));
}

// The role loop compares the pressed and unpressed fill, and the two may differ for primary alone.
// A pressed fill given to another role fails here even if its colour token is valid.
TEST(PelButtonStyleTest, OnlyPrimaryChangesFillWhenPressed) {
    using R = PelButtonRole;
    for (auto role : {R::primary, R::secondary, R::tertiary, R::destructive, R::plus}) {
        const bool changes = PelButtonStyle::fill(role, true) != PelButtonStyle::fill(role, false);
        EXPECT_EQ(changes, role == R::primary) << rawValue(role).toStdString();
        EXPECT_EQ(buttonRoleFrom(rawValue(role)), role);
    }
    EXPECT_EQ(PelButtonStyle::fill(R::primary, true), QStringLiteral("accentPressed"));
    const auto tertiary = PelButtonStyle::look(R::tertiary);
    EXPECT_EQ(tertiary.fill, QStringLiteral("transparent"));
    EXPECT_EQ(tertiary.border, QStringLiteral("transparent"));
    EXPECT_EQ(tertiary.label, QStringLiteral("textLink"));
    EXPECT_EQ(PelButtonStyle::look(R::secondary).border, QStringLiteral("borderHairline"));
}

// Disabled wins over pressed: both disabled rows give 0.45, and the pressed value 0.88 appears
// just when the button is enabled.
TEST(PelButtonStyleTest, OpacityByEnabledAndPressed) {
    EXPECT_DOUBLE_EQ(PelButtonStyle::opacity(false, false), 0.45);
    EXPECT_DOUBLE_EQ(PelButtonStyle::opacity(false, true), 0.45);
    EXPECT_DOUBLE_EQ(PelButtonStyle::opacity(true, true), 0.88);
    EXPECT_DOUBLE_EQ(PelButtonStyle::opacity(true, false), 1.0);
}

TEST(PressableButtonStyleTest, PressedLook) {
    EXPECT_EQ(PressableButtonStyle::scale(true), 0.96);
    EXPECT_EQ(PressableButtonStyle::opacity(true), 0.85);
    EXPECT_EQ(PressableButtonStyle::scale(false), 1.0);
    EXPECT_EQ(PressableButtonStyle::opacity(false), 1.0);
}

// Each limit is tried on both sides. A control of 20 is raised to a frame of 28 while 32 keeps its
// size; an empty state is held to 440 in a width of 1200 but takes all of 300. List rows turn
// vertical at the first accessibility text size, not yet at xxxLarge.
TEST(PelDesignTest, SmallDecisions) {
    PelDesign design;
    EXPECT_DOUBLE_EQ(design.circleControlFrame(20), 28);
    EXPECT_DOUBLE_EQ(design.circleControlFrame(32), 32);
    EXPECT_DOUBLE_EQ(design.emptyStateWidth(1200), 440);
    EXPECT_DOUBLE_EQ(design.emptyStateWidth(300), 300);
    EXPECT_TRUE(design.listRowVertical(QStringLiteral("accessibility1")));
    EXPECT_FALSE(design.listRowVertical(QStringLiteral("xxxLarge")));
    EXPECT_EQ(design.upperCased(QStringLiteral("Recent chats")), QStringLiteral("RECENT CHATS"));
    EXPECT_EQ(design.chipLook(true).value(QStringLiteral("border")).toString(), QStringLiteral("transparent"));
    EXPECT_EQ(design.chipLook(false).value(QStringLiteral("border")).toString(), QStringLiteral("borderHairline"));
}

// An unknown name gives an empty string rather than a fallback glyph. A known one gives exactly
// one UTF-16 unit, which the font check in the next test relies on when it takes the first
// character.
TEST(PelSymbolsTest, KnownNamesMapToPrivateUseGlyphs) {
    EXPECT_EQ(PelSymbols::glyph(QStringLiteral("mic.fill")), QString(QChar(0xe029)));
    EXPECT_EQ(PelSymbols::glyph(QStringLiteral("no.such.symbol")), QString());
    for (const char *name : {"mic.fill", "waveform", "sparkles", "pause.fill", "mic.slash.fill", "exclamationmark",
                             "xmark", "brain", "key.fill"})
        EXPECT_EQ(PelSymbols::glyph(QLatin1String(name)).size(), 1) << name;
}

// Every symbol a view names by a literal has a glyph, and the icon font draws every glyph.
TEST(PelSymbolsTest, EverySymbolTheViewsNameIsDrawn) {
    // The font has to be loaded before its family name is used to build the raw font. QRawFont
    // answers for this one font, so a glyph borrowed from a fallback font can't hide a gap.
    ASSERT_TRUE(PelSymbols::loadFont());
    const QRawFont font = QRawFont::fromFont(QFont(PelSymbols::fontFamily(), 16));
    ASSERT_TRUE(font.isValid());
    // Takes the whole rest of the line, not just one string, so both names in a conditional such
    // as a ? "pause.fill" : "mic.fill" are found by the second pattern.
    const QRegularExpression line(QStringLiteral(R"re((?:systemImage|symbol):\s*([^\n]*))re"));
    // A symbol name here starts with a lower-case letter and goes on with lower-case letters,
    // digits or dots. Quoted text with capitals, spaces or hyphens is passed over, and so is a
    // name built at run time.
    const QRegularExpression literal(QStringLiteral(R"re("([a-z][a-z0-9.]+)")re"));
    int named = 0;
    for (const char *root : {"/Pellix_Mac", "/PellixCore"}) {
        QDirIterator files(QStringLiteral(PELLIX_SOURCE_DIR) + QLatin1String(root), {QStringLiteral("*.qml")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = line.globalMatch(text); m.hasNext();) {
                const QString rest = m.next().captured(1);
                for (auto l = literal.globalMatch(rest); l.hasNext();) {
                    const QString name = l.next().captured(1);
                    if (name == QLatin1String("placeholder")) continue;  // a route's screen, not a symbol
                    ++named;
                    const QString glyph = PelSymbols::glyph(name);
                    EXPECT_EQ(glyph.size(), 1) << name.toStdString() << " in " << file.fileName().toStdString();
                    // The guard keeps front() from being called on an empty string when the lookup
                    // above has already failed.
                    if (glyph.size() == 1)
                        EXPECT_TRUE(font.supportsCharacter(glyph.front())) << name.toStdString();
                }
            }
        }
    }
    // Without this floor a wrong source folder or a pattern that matches nothing would let the
    // test pass with no symbol checked.
    EXPECT_GT(named, 20);
}

TEST(PelVoiceOrbTest, LevelIsClamped) {
    // NaN has its own row because every ordered comparison with it is false, so a plain pair of
    // limit checks would let it through. It must become 0, while the infinities go to the nearer
    // end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double in, out;
    } rows[] = {{-0.3, 0}, {1.7, 1}, {nan, 0}, {0.4, 0.4}, {0, 0}, {1, 1},
                {std::numeric_limits<double>::infinity(), 1}, {-std::numeric_limits<double>::infinity(), 0}};
    for (const auto &r : rows) {
        EXPECT_DOUBLE_EQ(PelVoiceOrb::clampLevel(r.in), r.out) << r.in;
        // The constructor has to clamp too, since the sizes are worked out from the stored level.
        EXPECT_DOUBLE_EQ(PelVoiceOrb(PelVoiceOrb::Kind::listening, r.in, 100).level, r.out);
    }
}

// At size 100 the core is 62 across. With level 0.9 a following kind has an outer halo of 62 *
// (1.62 + 0.495) = 131.13 and an inner one of 62 * 1.57 = 97.34; the others stay at 100.44 and
// 80.6, whatever level they were given.
TEST(PelVoiceOrbTest, OnlyListeningAndSpeakingFollowTheLevel) {
    using K = PelVoiceOrb::Kind;
    for (auto kind : {K::ready, K::listening, K::thinking, K::speaking, K::paused, K::muted, K::error}) {
        const PelVoiceOrb orb(kind, 0.9, 100);
        const bool follows = kind == K::listening || kind == K::speaking;
        SCOPED_TRACE(rawValue(kind).toStdString());
        EXPECT_DOUBLE_EQ(orb.energy(), follows ? 0.9 : 0);
        EXPECT_NEAR(orb.outerHaloDiameter(), 62 * (follows ? 1.62 + 0.55 * 0.9 : 1.62), 1e-9);
        EXPECT_NEAR(orb.innerHaloDiameter(), 62 * (follows ? 1.3 + 0.3 * 0.9 : 1.3), 1e-9);
        EXPECT_EQ(orb.showsDots(), kind == K::thinking);
        EXPECT_EQ(voiceOrbKindFrom(rawValue(kind)), kind);
        EXPECT_TRUE(PelSymbols::contains(orb.symbol()));
    }
}

// Worked through for size 120: the core is 0.62 * 120 = 74.4, the inner halo 74.4 * (1.3 + 0.3) =
// 119.04 and the outer one 74.4 * (1.62 + 0.55) = 161.448. The outer halo is thus wider than the
// size passed in, so a layout must leave room for it.
TEST(PelVoiceOrbTest, ListeningAtFullLevel) {
    const PelVoiceOrb orb(PelVoiceOrb::Kind::listening, 1, 120);
    EXPECT_NEAR(orb.coreDiameter(), 74.4, 1e-9);
    EXPECT_NEAR(orb.innerHaloDiameter(), 119.04, 1e-9);
    EXPECT_NEAR(orb.outerHaloDiameter(), 161.448, 1e-9);
    EXPECT_NEAR(orb.symbolPointSize(), 0.42 * 74.4, 1e-9);
}

TEST(PelVoiceOrbTest, KindLooks) {
    using K = PelVoiceOrb::Kind;
    const struct {
        K kind;
        const char *core, *halo, *symbol;
    } rows[] = {
        {K::ready, "accentFill", "accentSoft", "mic.fill"},
        {K::listening, "accentFill", "accentSoft", "waveform"},
        {K::thinking, "accentFill", "accentSoft", "sparkles"},
        {K::speaking, "accentFill", "accentSoft", "waveform"},
        {K::paused, "accentFill", "accentSoft", "pause.fill"},
        {K::muted, "textSecondary", "", "mic.slash.fill"},
        {K::error, "statusDanger", "statusDangerSoft", "exclamationmark"},
    };
    for (const auto &r : rows) {
        const PelVoiceOrb orb(r.kind, 0, 100);
        EXPECT_EQ(orb.coreColor(), QLatin1String(r.core));
        EXPECT_EQ(orb.haloColor(), QLatin1String(r.halo));
        EXPECT_EQ(orb.symbol(), QLatin1String(r.symbol));
    }
}

// Dot centres are offsets from the orb's centre with y growing downwards, so the first dot at rest
// has a negative y. The second sits 120 degrees clockwise, at about (44.03, 25.42).
TEST(PelVoiceOrbTest, ThinkingDotsSitOnTheirCircle) {
    const PelVoiceOrb orb(PelVoiceOrb::Kind::thinking, 0, 100);
    EXPECT_NEAR(orb.dotDiameter(), 7, 1e-9);
    EXPECT_NEAR(orb.dotRadius(), 50.84, 1e-9);
    const auto rest = orb.dotCentres(90, true);  // reduce motion: the angle is ignored
    EXPECT_NEAR(rest[0].x(), 0, 1e-9);
    EXPECT_NEAR(rest[0].y(), -50.84, 1e-9);  // straight above the centre
    EXPECT_NEAR(rest[1].x(), 50.84 * std::sin(2 * M_PI / 3), 1e-9);  // clockwise: to the right
    EXPECT_NEAR(rest[1].y(), 50.84 * 0.5, 1e-9);
    EXPECT_NEAR(rest[2].x(), -50.84 * std::sin(2 * M_PI / 3), 1e-9);
    // The same 90 degrees now count: the first dot moves from straight above to straight right.
    // The loop after it checks that turning leaves every dot at the same distance from the centre.
    const auto turned = orb.dotCentres(90, false);
    EXPECT_NEAR(turned[0].x(), 50.84, 1e-9);
    EXPECT_NEAR(turned[0].y(), 0, 1e-9);
    for (const auto &p : turned)
        EXPECT_NEAR(std::hypot(p.x(), p.y()), 50.84, 1e-9);
}

// Both conditions are needed: reduced motion stops the spin even while thinking, and another kind
// does not start it even with motion allowed.
TEST(PelVoiceOrbTest, SpinStartsOnlyWhenAppearingThinkingWithMotion) {
    using K = PelVoiceOrb::Kind;
    EXPECT_TRUE(PelVoiceOrb::startsSpin(K::thinking, false));
    EXPECT_FALSE(PelVoiceOrb::startsSpin(K::thinking, true));
    EXPECT_FALSE(PelVoiceOrb::startsSpin(K::listening, false));
}
