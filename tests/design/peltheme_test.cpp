#include "design/pelqmltokens.h"
#include "design/peltheme.h"

#include "platform/defaults.h"

#include <QEasingCurve>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pellix::design;

namespace {

class ScriptedSource final : public PelDesktopAppearanceSource {
public:
    PelDesktopAppearance state;
    PelDesktopAppearance current() const override { return state; }
    void set(PelDesktopAppearance next) {
        state = next;
        Q_EMIT changed();
    }
};

}  // namespace

TEST(PelAppearanceTest, SettingOverridesPortalWhichOverridesPalette) {
    const struct {
        QString scheme;
        std::optional<bool> portalDark;
        bool paletteDark;
        bool dark;
    } rows[] = {
        {QStringLiteral("system"), std::nullopt, false, false},
        {QStringLiteral("system"), std::nullopt, true, true},
        {QStringLiteral("system"), false, true, false},
        {QStringLiteral("system"), true, false, true},
        {QStringLiteral("light"), true, true, false},
        {QStringLiteral("dark"), false, false, true},
    };
    for (const auto &r : rows) {
        PelAppearanceSettings s;
        s.colorScheme = r.scheme;
        PelDesktopAppearance d;
        d.prefersDark = r.portalDark;
        d.paletteDark = r.paletteDark;
        EXPECT_EQ(resolveAppearance(s, d).dark, r.dark) << r.scheme.toStdString();
    }
}

TEST(PelAppearanceTest, FlagsFollowTheDesktopUnlessSet) {
    const struct {
        QString contrast, motion;
        std::optional<bool> desktopContrast, animations;
        bool increaseContrast, reduceMotion;
    } rows[] = {
        {QStringLiteral("system"), QStringLiteral("system"), std::nullopt, std::nullopt, false, false},
        {QStringLiteral("system"), QStringLiteral("system"), true, false, true, true},
        {QStringLiteral("off"), QStringLiteral("off"), true, false, false, false},
        {QStringLiteral("on"), QStringLiteral("on"), false, true, true, true},
        {QStringLiteral("system"), QStringLiteral("system"), false, true, false, false},
    };
    for (const auto &r : rows) {
        PelAppearanceSettings s;
        s.increaseContrast = r.contrast;
        s.reduceMotion = r.motion;
        PelDesktopAppearance d;
        d.highContrast = r.desktopContrast;
        d.animationsEnabled = r.animations;
        const auto out = resolveAppearance(s, d);
        EXPECT_EQ(out.increaseContrast, r.increaseContrast);
        EXPECT_EQ(out.reduceMotion, r.reduceMotion);
    }
}

TEST(PelThemeTest, DesktopChangesNotifyOnceAndRepaintTheColourMap) {
    auto source = std::make_unique<ScriptedSource>();
    auto *raw = source.get();
    PelTheme theme(nullptr, std::move(source));
    PelColorMap colors(&theme);
    QSignalSpy spy(&theme, &PelTheme::appearanceChanged);
    EXPECT_EQ(theme.appearanceName(), QStringLiteral("light"));
    EXPECT_EQ(colors.value(QStringLiteral("surfaceCanvas")).value<QColor>(), QColor(0xF4, 0xF6, 0xFA));

    raw->set({true, std::nullopt, std::nullopt, false});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(theme.dark());
    EXPECT_EQ(colors.value(QStringLiteral("surfaceCanvas")).value<QColor>(), QColor(0x0D, 0x15, 0x22));

    raw->set({true, std::nullopt, std::nullopt, true});  // palette moved, portal still decides
    EXPECT_EQ(spy.count(), 1);

    raw->set({true, true, std::nullopt, false});
    EXPECT_EQ(theme.appearanceName(), QStringLiteral("highContrastDark"));
    EXPECT_EQ(colors.value(QStringLiteral("surfaceCanvas")).value<QColor>(), QColor(0x05, 0x08, 0x0F));
    EXPECT_EQ(theme.color(QStringLiteral("nope")), QColor(Qt::transparent));
}

TEST(PelThemeTest, SettingsPersistAndRejectUnknownValues) {
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    {
        PelTheme theme(defaults, nullptr);
        QSignalSpy spy(&theme, &PelTheme::settingsChanged);
        theme.setColorSchemeSetting(QStringLiteral("dark"));
        theme.setColorSchemeSetting(QStringLiteral("purple"));
        theme.setReduceTransparencySetting(true);
        theme.setReduceMotionSetting(QStringLiteral("on"));
        theme.setTypeSize(QStringLiteral("accessibility2"));
        theme.setTypeSize(QStringLiteral("enormous"));
        EXPECT_EQ(spy.count(), 3);
        EXPECT_TRUE(theme.dark());
        EXPECT_TRUE(theme.reduceTransparency());
        EXPECT_TRUE(theme.reduceMotion());
    }
    PelTheme again(defaults, nullptr);
    EXPECT_EQ(again.colorSchemeSetting(), QStringLiteral("dark"));
    EXPECT_TRUE(again.dark());
    EXPECT_TRUE(again.reduceTransparencySetting());
    EXPECT_EQ(again.reduceMotionSetting(), QStringLiteral("on"));
    EXPECT_EQ(again.typeSize(), QStringLiteral("accessibility2"));
    EXPECT_TRUE(again.accessibilityTextSize());
}

TEST(PelFontTokensTest, FontsScaleWithTheTextSize) {
    PelTheme theme(nullptr, nullptr);
    PelFontTokens fonts(&theme);
    QSignalSpy spy(&fonts, &PelFontTokens::changed);
    const int body = fonts.body().pixelSize();
    EXPECT_EQ(body, 13);
    EXPECT_EQ(fonts.headline().weight(), QFont::Bold);
    EXPECT_EQ(fonts.title3().weight(), QFont::DemiBold);
    EXPECT_EQ(fonts.styled(QStringLiteral("footnote"), QStringLiteral("semibold")).weight(), QFont::DemiBold);
    theme.setTypeSize(QStringLiteral("accessibility1"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_GT(fonts.body().pixelSize(), body);
}

TEST(PelMotionTokensTest, ReduceMotionGivesTheShortEaseInOut) {
    PelMotionTokens motion;
    EXPECT_EQ(motion.duration(QStringLiteral("bouncy"), true), 100);
    EXPECT_EQ(motion.easing(QStringLiteral("bouncy"), true), int(QEasingCurve::InOutQuad));
    EXPECT_EQ(motion.easing(QStringLiteral("bouncy"), false), int(QEasingCurve::OutBack));
    EXPECT_GT(motion.overshoot(QStringLiteral("bouncy"), false), 0);
    EXPECT_EQ(motion.easing(QStringLiteral("smooth"), false), int(QEasingCurve::OutCubic));
    EXPECT_GT(motion.duration(QStringLiteral("smooth"), false), 100);
    EXPECT_EQ(motion.duration(QStringLiteral("unknown"), false), 0);
}

TEST(PelMotionTokensTest, OlderAnimationsIgnoreReduceMotion) {
    PelMotionTokens motion;
    EXPECT_EQ(motion.duration(QStringLiteral("fade"), true), 220);
    EXPECT_EQ(motion.duration(QStringLiteral("fade"), false), 220);
    EXPECT_EQ(motion.duration(QStringLiteral("expressive"), true),
              PelMotionTokens::durationMs(Motion::expressive));
    EXPECT_EQ(motion.easing(QStringLiteral("expressive"), true), int(QEasingCurve::OutBack));
}

TEST(AppFontTokensTest, TitleIsTheTitle2StyleInSemibold) {
    PelTheme theme(nullptr, nullptr);
    AppFontTokens fonts(&theme);
    PelFontTokens pel(&theme);
    EXPECT_EQ(fonts.title().pixelSize(), pel.title2().pixelSize());
    EXPECT_EQ(fonts.title().weight(), QFont::DemiBold);
    EXPECT_NE(fonts.title().pixelSize(), pel.title1().pixelSize());
    EXPECT_EQ(fonts.overline().weight(), QFont::DemiBold);
    EXPECT_EQ(fonts.headline().weight(), QFont::DemiBold);  // the older headline is semibold, not bold
}
