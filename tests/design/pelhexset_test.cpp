/*
 * Checks the colour token table and the parser for hex texts. A token holds four colours with an
 * alpha each, for light, dark and their high-contrast forms; the system settings pick an
 * appearance name and that name picks the member. Expected colours are written out as literals for
 * chosen tokens, while the full list is checked for its length, unique names and a few fixed
 * positions. Adding, moving or recolouring a token can therefore mean editing the numbers here.
 */
#include "design/pelhexset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace pellix::design;

namespace {

void expectColor(const QColor &c, std::uint32_t hex, double alpha) {
    EXPECT_NEAR(c.redF(), ((hex >> 16) & 0xFF) / 255.0, 1e-4);
    EXPECT_NEAR(c.greenF(), ((hex >> 8) & 0xFF) / 255.0, 1e-4);
    EXPECT_NEAR(c.blueF(), (hex & 0xFF) / 255.0, 1e-4);
    EXPECT_NEAR(c.alphaF(), alpha, 1e-4);
}

}  // namespace

// The row without a match repeats the plain light one, which makes light the fallback. In the
// trace it shows as -1, as there is no enum value to print.
TEST(PelHexSetTest, AccentSoftResolvesPerAppearance) {
    struct Row {
        std::optional<PelAppearanceName> match;
        std::uint32_t hex;
        double alpha;
    };
    const Row rows[] = {
        {PelAppearanceName::darkAqua, 0x4C94FF, 0.18},
        {PelAppearanceName::accessibilityHighContrastDarkAqua, 0x7FAEFF, 0.24},
        {PelAppearanceName::aqua, 0x0A6CFF, 0.10},
        {PelAppearanceName::accessibilityHighContrastAqua, 0x0846A8, 0.14},
        {std::nullopt, 0x0A6CFF, 0.10},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.match ? int(*row.match) : -1);
        expectColor(PelHexSet::accentSoft.resolve(row.match), row.hex, row.alpha);
    }
}

TEST(PelHexSetTest, NoMatchResolvesEveryTokenToItsLightMember) {
    for (const auto &entry : PelHexSet::all()) {
        SCOPED_TRACE(entry.name.toStdString());
        expectColor(entry.set.resolve(std::nullopt), entry.set.light, entry.set.lightAlpha);
    }
}

TEST(PelHexSetTest, ScrimIsBlackWithOnlyItsAlphaChanging) {
    const std::pair<PelAppearanceName, double> rows[] = {
        {PelAppearanceName::aqua, 0.32},
        {PelAppearanceName::darkAqua, 0.55},
        {PelAppearanceName::accessibilityHighContrastAqua, 0.50},
        {PelAppearanceName::accessibilityHighContrastDarkAqua, 0.70},
    };
    for (const auto &[match, alpha] : rows)
        expectColor(PelHexSet::scrim.resolve(match), 0x000000, alpha);
}

// The leading FF is not taken as an alpha: the colour reads as 0x102030, and its opacity comes
// from the separate alpha member, here 1.
TEST(PelHexSetTest, TopByteOfHexIsIgnored) {
    const PelHexSet set{0xFF102030, 0, 0, 0, 1, 1, 1, 1};
    expectColor(set.resolve(PelAppearanceName::aqua), 0x102030, 1);
}

// Positions are part of the contract, so a token put in the middle shifts the indexes below as
// well as the count.
TEST(PelHexSetTest, AllListsTheFiftyFourTokensInOrder) {
    const auto &all = PelHexSet::all();
    ASSERT_EQ(all.size(), 54u);
    EXPECT_EQ(all.front().name, QStringLiteral("surface/canvas"));
    EXPECT_EQ(all.front().set, PelHexSet::surfaceCanvas);
    EXPECT_EQ(all.back().name, QStringLiteral("scrim"));
    EXPECT_EQ(all.back().set, PelHexSet::scrim);
    EXPECT_EQ(all[11].name, QStringLiteral("accent/soft"));
    EXPECT_EQ(all[11].set, PelHexSet::accentSoft);
    EXPECT_EQ(all[38].name, QStringLiteral("chart/1"));
    // A set drops duplicates, so 54 names left means no two tokens share one.
    std::set<QString> names;
    for (const auto &e : all)
        names.insert(e.name);
    EXPECT_EQ(names.size(), 54u);
    // Equal addresses show that both calls return the same list, so references to its entries stay
    // valid between calls.
    EXPECT_EQ(&all, &PelHexSet::all());  // built once, shared
}

TEST(PelHexSetTest, ModesAreTheFourMembersInOrder) {
    const auto modes = PelHexSet::statusSuccessSoft.modes();
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].name, QStringLiteral("light"));
    EXPECT_EQ(modes[1].name, QStringLiteral("dark"));
    EXPECT_EQ(modes[2].name, QStringLiteral("highContrastLight"));
    EXPECT_EQ(modes[3].name, QStringLiteral("highContrastDark"));
    EXPECT_EQ(modes[1].hex, 0x5FD07Fu);
    EXPECT_DOUBLE_EQ(modes[1].alpha, 0.16);
    EXPECT_EQ(modes[3].hex, 0x7BE39Au);
    EXPECT_DOUBLE_EQ(modes[3].alpha, 0.22);
}

// The copy differs in a single alpha, 0.25 against the original, which catches an equality that
// compares colours alone.
TEST(PelHexSetTest, SetsDifferingInOneAlphaAreNotEqual) {
    PelHexSet other = PelHexSet::accentSoft;
    EXPECT_EQ(other, PelHexSet::accentSoft);
    other.highContrastDarkAlpha = 0.25;
    EXPECT_NE(other, PelHexSet::accentSoft);
}

TEST(PelHexSetTest, TheListedExceptionsHold) {
    EXPECT_EQ(PelHexSet::bubbleUserFill, PelHexSet::accentFill);
    EXPECT_EQ(PelHexSet::bubbleUserText, PelHexSet::textOnAccent);
    EXPECT_EQ(PelHexSet::codeText, PelHexSet::textPrimary);
    EXPECT_EQ(PelHexSet::codeComment, PelHexSet::textTertiary);
    // The two glass sets share all four hex values yet must not be equal, so the difference has to
    // lie in their alphas. Tying the members compares the colours without them.
    const auto &f = PelHexSet::glassFill, &b = PelHexSet::glassFallback;
    EXPECT_EQ(std::tie(f.light, f.dark, f.highContrastLight, f.highContrastDark),
              std::tie(b.light, b.dark, b.highContrastLight, b.highContrastDark));
    EXPECT_NE(f, b);
    EXPECT_EQ(PelHexSet::statusWarningSoft.light, 0xFFB340u);
    EXPECT_DOUBLE_EQ(PelHexSet::statusSuccessSoft.highContrastLightAlpha, 0.16);
    EXPECT_DOUBLE_EQ(PelHexSet::statusDangerSoft.highContrastLightAlpha, 0.14);
}

TEST(PelHexSetTest, BestMatchFollowsDarkAndContrast) {
    EXPECT_EQ(bestMatch(false, false), PelAppearanceName::aqua);
    EXPECT_EQ(bestMatch(true, false), PelAppearanceName::darkAqua);
    EXPECT_EQ(bestMatch(false, true), PelAppearanceName::accessibilityHighContrastAqua);
    EXPECT_EQ(bestMatch(true, true), PelAppearanceName::accessibilityHighContrastDarkAqua);
}

// The rows spell out the parser's rules. Characters that are neither letters nor digits are
// trimmed from both ends, and anything but six characters left gives black. Hex digits are then
// read up to the first other character: 12G456 yields 0x12, which lands in the lowest byte as blue
// 18.
TEST(ColorFromHexTest, ParsesOnlySixCharacterTexts) {
    struct Row {
        QString text;
        int r, g, b;
    };
    const Row rows[] = {
        {QStringLiteral("#0A6CFF"), 10, 108, 255},
        {QStringLiteral("0A6CFF"), 10, 108, 255},
        {QStringLiteral(" #0A6CFF! "), 10, 108, 255},
        {QStringLiteral("0a6cff"), 10, 108, 255},
        {QStringLiteral("FFF"), 0, 0, 0},
        {QStringLiteral("#0A6CFF80"), 0, 0, 0},
        {QString(), 0, 0, 0},
        {QStringLiteral("#"), 0, 0, 0},
        {QStringLiteral("GGGGGG"), 0, 0, 0},
        {QStringLiteral("12G456"), 0, 0, 18},
        {QStringLiteral("0x1234"), 0, 0x12, 0x34},   // optional prefix, still six characters
        {QStringLiteral("0A 6CF"), 0, 0, 0x0A},      // inner space stays and stops the scan
        {QStringLiteral("(FF0000)"), 255, 0, 0},
        {QStringLiteral("#éA6CFF"), 0, 0, 0},        // a letter that is no hex digit reads nothing
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const QColor c = colorFromHex(row.text);
        EXPECT_NEAR(c.redF(), row.r / 255.0, 1e-4);
        EXPECT_NEAR(c.greenF(), row.g / 255.0, 1e-4);
        EXPECT_NEAR(c.blueF(), row.b / 255.0, 1e-4);
        // Opacity is exactly 1 for each row, also when the text can't be read, so a bad text shows
        // as solid black and not as an invalid or clear colour.
        EXPECT_DOUBLE_EQ(c.alphaF(), 1.0);
        EXPECT_EQ(c.spec(), QColor::Rgb);
    }
}
