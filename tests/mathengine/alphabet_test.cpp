/*
 * Checks the functions that turn one UTF-16 character into the code point of its styled
 * mathematical letter. A table pairs a map with an input and the expected result, and one loop
 * runs it; a second loop gives nine maps some characters that have no styled form. Results are
 * char32_t because values such as U+1D465 don't fit in sixteen bits.
 */
#include "mathengine/mtmathalphabets.h"

#include <gtest/gtest.h>

using namespace pellix::mathengine;

TEST(MathAlphabets, CodePoints) {
    struct Case {
        char32_t (*map)(char16_t);
        const char *name;
        char16_t in;
        char32_t out;
    };
    // Italic x is U+1D44E + 23 = U+1D465, but h would land on U+1D455, which Unicode leaves
    // unassigned, so it must become U+210E. Script R and e, Fraktur C and double-struck Z are
    // exceptions of the same kind.
    const Case cases[] = {
        {getItalicized, "italic", u'h', 0x210E},        {getItalicized, "italic", u'x', 0x1D465},
        {getItalicized, "italic", u'A', 0x1D434},       {getItalicized, "italic", 0x03A9, 0x1D6FA},
        {getItalicized, "italic", 0x03D5, 0x1D719},     {getItalicized, "italic", u'7', u'7'},
        {getDefaultStyle, "default", 0x0393, 0x0393},   {getDefaultStyle, "default", 0x03B3, 0x1D6FE},
        {getDefaultStyle, "default", u'2', u'2'},       {getDefaultStyle, "default", u'h', 0x210E},
        {getDefaultStyle, "default", 0x03F5, 0x1D716},  {getBold, "bold", u'7', 0x1D7D5},
        {getBold, "bold", u'a', 0x1D41A},               {getBold, "bold", 0x0391, 0x1D6A8},
        {getBold, "bold", 0x03D6, 0x1D6E1},             {getBoldItalic, "bold italic", u'7', 0x1D7D5},
        {getBoldItalic, "bold italic", u'Z', 0x1D481},  {getBoldItalic, "bold italic", 0x03C9, 0x1D74E},
        {getCaligraphic, "calligraphic", u'R', 0x211B}, {getCaligraphic, "calligraphic", u'A', 0x1D49C},
        {getCaligraphic, "calligraphic", u'b', 0x1D44F}, {getCaligraphic, "calligraphic", u'e', 0x212F},
        {getCaligraphic, "calligraphic", u'C', 0x1D49E}, {getBlackboard, "blackboard", u'Z', 0x2124},
        {getBlackboard, "blackboard", u'1', 0x1D7D9},   {getBlackboard, "blackboard", u'A', 0x1D538},
        {getBlackboard, "blackboard", u'k', 0x1D55C},   {getBlackboard, "blackboard", 0x03B1, 0x1D6FC},
        {getFraktur, "fraktur", u'1', u'1'},            {getFraktur, "fraktur", u'C', 0x212D},
        {getFraktur, "fraktur", u'D', 0x1D507},         {getFraktur, "fraktur", u'z', 0x1D537},
        {getTypewriter, "typewriter", u'0', 0x1D7F6},   {getTypewriter, "typewriter", u'a', 0x1D68A},
        {getSansSerif, "sans", u'9', 0x1D7EB},          {getSansSerif, "sans", u'Q', 0x1D5B0},
        {getSansSerif, "sans", 0x0393, 0x0393},
    };
    for (const auto &c : cases) EXPECT_EQ(c.map(c.in), c.out) << c.name << " of U+" << std::hex << int(c.in);

    // Characters outside every class come back unchanged from every map.
    for (auto map : {getItalicized, getBold, getBoldItalic, getDefaultStyle, getCaligraphic, getTypewriter,
                     getSansSerif, getFraktur, getBlackboard})
        for (char16_t ch : {u'+', u'\u2032', u'(', u'\u00E9'}) EXPECT_EQ(map(ch), char32_t(ch));
    // Unicode orders these variants epsilon, theta, kappa, phi, rho, pi, so counting from zero
    // U+03F1 is at 4.
    EXPECT_EQ(greekSymbolOrder(0x03F1), 4);
    // The answer is an empty optional, not 0, because 0 is itself a position.
    EXPECT_EQ(greekSymbolOrder(u'x'), std::nullopt);
}
