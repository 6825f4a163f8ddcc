#include "design/pelglass.h"
#include "design/peltokens.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace pellix::design;

TEST(PelRadiusTest, InnerRadiusNeverGoesNegative) {
    const struct {
        double outer, padding, inner;
    } rows[] = {{14, 4, 10}, {6, 8, 0}, {20, 20, 0}, {999, 12, 987}, {10, 0, 10}};
    for (const auto &r : rows)
        EXPECT_DOUBLE_EQ(PelRadius::inner(r.outer, r.padding), r.inner) << r.outer << " " << r.padding;
}

TEST(PelMotionTest, ReduceMotionReplacesAnyAnimation) {
    const struct {
        std::optional<PelAnimation> given;
        bool reduce;
        std::optional<PelAnimation> expected;
    } rows[] = {
        {std::nullopt, true, PelMotion::reduced},
        {std::nullopt, false, std::nullopt},
        {PelMotion::bouncy, true, PelMotion::reduced},
        {PelMotion::bouncy, false, PelMotion::bouncy},
        {Motion::standard, false, Motion::standard},
    };
    for (const auto &r : rows)
        EXPECT_EQ(PelMotion::resolve(r.given, r.reduce), r.expected);
}

TEST(PelMotionTest, TokenAnimationsHaveTheirParameters) {
    EXPECT_EQ(PelMotion::smooth, PelAnimation::spring(0.35, 1.0, 0));
    EXPECT_EQ(PelMotion::snappy, PelAnimation::spring(0.2, 0.85, 0));
    EXPECT_EQ(PelMotion::bouncy, PelAnimation::spring(0.35, 0.7, 0));
    EXPECT_EQ(PelMotion::reduced.kind, PelAnimation::Kind::easeInOut);
    EXPECT_DOUBLE_EQ(PelMotion::reduced.duration, 0.1);
    EXPECT_DOUBLE_EQ(PelMotion::reduced.settleSeconds(), 0.1);
    EXPECT_EQ(PelMotion::named(QStringLiteral("snappy")), PelMotion::snappy);
    EXPECT_EQ(PelMotion::named(QStringLiteral("wobbly")), std::nullopt);
    // A stiffer spring settles sooner, a looser one later.
    EXPECT_LT(PelMotion::snappy.settleSeconds(), PelMotion::smooth.settleSeconds());
    EXPECT_GT(PelMotion::smooth.settleSeconds(), 0.2);
    EXPECT_LT(PelMotion::smooth.settleSeconds(), 0.6);
}

TEST(PelTokensTest, GenerationsDifferWhereTheyShould) {
    EXPECT_DOUBLE_EQ(PelSize::compactControlHeight, 34);
    EXPECT_DOUBLE_EQ(PelSize::controlHeight, 28);
    EXPECT_DOUBLE_EQ(PelSpace::xl, 20);
    EXPECT_DOUBLE_EQ(Spacing::xl, 24);
    EXPECT_DOUBLE_EQ(PelSpace::gutter, PelSpace::l);
    EXPECT_DOUBLE_EQ(Radius::pill, PelRadius::capsule);
    EXPECT_EQ(AppFont::title.style, PelTextStyle::title2);
    EXPECT_EQ(AppFont::overline, (PelFontSpec{PelTextStyle::caption2, PelFontWeight::semibold, PelFontDesign::standard}));
    EXPECT_EQ(PelFont::mono.design, PelFontDesign::monospaced);
    EXPECT_EQ(Elevation::medium, (Elevation{12, 4, 0.14}));
}

TEST(PelTypeSizeTest, OnlyTheLastFiveAreAccessibilitySizes) {
    for (int i = 0; i <= int(PelTypeSize::accessibility5); ++i) {
        const auto size = PelTypeSize(i);
        EXPECT_EQ(isAccessibilitySize(size), i >= int(PelTypeSize::accessibility1)) << i;
        EXPECT_EQ(typeSizeFromName(typeSizeName(size)), size);
        if (i > 0) {
            EXPECT_GT(typeScale(size), typeScale(PelTypeSize(i - 1)));
        }
    }
    EXPECT_EQ(typeSizeFromName(QStringLiteral("huge")), std::nullopt);
}

TEST(PelGlassTest, RenderingTruthTable) {
    const struct {
        bool reduceTransparency, increaseContrast, osGlass;
        PelGlassRendering expected;
    } rows[] = {
        {true, false, true, PelGlassRendering::opaque},   {false, true, false, PelGlassRendering::opaque},
        {true, true, true, PelGlassRendering::opaque},    {false, false, true, PelGlassRendering::systemGlass},
        {false, false, false, PelGlassRendering::material}, {true, false, false, PelGlassRendering::opaque},
        {false, true, true, PelGlassRendering::opaque},   {true, true, false, PelGlassRendering::opaque},
    };
    for (const auto &r : rows)
        EXPECT_EQ(resolveGlassRendering(r.reduceTransparency, r.increaseContrast, r.osGlass), r.expected)
            << r.reduceTransparency << r.increaseContrast << r.osGlass;
    EXPECT_FALSE(currentOSSupportsGlass);
}

TEST(PelGlassTest, LookPerKindAndRendering) {
    using K = PelGlassKind;
    using R = PelGlassRendering;
    const QString hair = QStringLiteral("borderHairline");
    const struct {
        K kind;
        R rendering;
        bool interactive;
        PelGlassLook expected;
    } rows[] = {
        {K::prominent, R::systemGlass, true, {R::systemGlass, QStringLiteral("glassFillTint"), QString(), true}},
        {K::prominent, R::opaque, true, {R::opaque, QStringLiteral("accentFill"), hair, false}},
        {K::regular, R::material, true, {R::material, QStringLiteral("glassFill"), hair, false}},
        {K::clear, R::material, false, {R::material, QStringLiteral("glassFill"), hair, false}},
        {K::regular, R::opaque, false, {R::opaque, QStringLiteral("glassFallback"), hair, false}},
        {K::clear, R::opaque, false, {R::opaque, QStringLiteral("glassFallback"), hair, false}},
        {K::prominent, R::material, false, {R::material, QStringLiteral("accentFill"), hair, false}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(glassLook(r.kind, r.rendering, r.interactive), r.expected) << rawValue(r.kind).toStdString();
}

TEST(SurfaceTest, FollowsTheApplicationPalette) {
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Window, QColor(0x10, 0x20, 0x30));
    palette.setColor(QPalette::Base, QColor(0x40, 0x50, 0x60));
    palette.setColor(QPalette::WindowText, QColor(0xF0, 0xE0, 0xD0));
    QGuiApplication::setPalette(palette);
    EXPECT_EQ(Surface::base(), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(Surface::card(), QColor(0x40, 0x50, 0x60));
    const struct {
        QColor c;
        double alpha;
    } rows[] = {{Surface::subtle(), 0.05}, {Surface::hairline(), 0.08}, {Surface::stroke(), 0.14}};
    for (const auto &r : rows) {
        EXPECT_EQ(r.c.rgb(), QColor(0xF0, 0xE0, 0xD0).rgb());
        EXPECT_NEAR(r.c.alphaF(), r.alpha, 1e-3);
    }
    QGuiApplication::setPalette(saved);
}
