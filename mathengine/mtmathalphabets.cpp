/*
 * Moves a letter or digit into a math alphabet by adding its distance from the first of its class
 * to the alphabet's start. The alphabet getters pass map() a set of starts and a fallback for
 * classes left at 0. Letters that Unicode encodes outside the block are caught before map(),
 * because their slots in the block are unassigned.
 */
#include "mtmathalphabets.h"

namespace pellix::mathengine {

namespace {
// The order is that of the symbols in each Greek math alphabet, so the index is also the offset: ϕ
// has index 3, and bold ϕ is 0x1D6DC + 3.
constexpr char16_t kGreekSymbols[] = {0x03F5, 0x03D1, 0x03F0, 0x03D5, 0x03F1, 0x03D6};

bool isUpper(char16_t ch) { return ch >= u'A' && ch <= u'Z'; }
bool isLower(char16_t ch) { return ch >= u'a' && ch <= u'z'; }
bool isDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
// 0x03A2 is unassigned, but the math alphabets have a slot at that place too, so plain subtraction
// stays right for Σ and beyond.
bool isGreekCapital(char16_t ch) { return ch >= 0x0391 && ch <= 0x03A9; }
bool isGreekSmall(char16_t ch) { return ch >= 0x03B1 && ch <= 0x03C9; }

// Where each class starts in an alphabet; 0 leaves the class to the fallback.
struct Alphabet {
    char32_t upper, lower, greekCapital, greekSmall, greekSymbol, digit;
};

char32_t map(char16_t ch, const Alphabet &a, char32_t (*fallback)(char16_t)) {
    if (isUpper(ch) && a.upper) return a.upper + (ch - u'A');
    if (isLower(ch) && a.lower) return a.lower + (ch - u'a');
    if (isGreekCapital(ch) && a.greekCapital) return a.greekCapital + (ch - 0x0391);
    if (isGreekSmall(ch) && a.greekSmall) return a.greekSmall + (ch - 0x03B1);
    if (auto i = greekSymbolOrder(ch); i && a.greekSymbol) return a.greekSymbol + char32_t(*i);
    if (isDigit(ch) && a.digit) return a.digit + (ch - u'0');
    return fallback ? fallback(ch) : ch;
}

char32_t unchanged(char16_t ch) { return ch; }
}  // namespace

std::optional<int> greekSymbolOrder(char16_t ch) {
    for (int i = 0; i < 6; ++i)
        if (kGreekSymbols[i] == ch) return i;
    return std::nullopt;
}

char32_t getItalicized(char16_t ch) {
    // Must come before map(), which would give the unassigned 0x1D455.
    if (ch == u'h') return 0x210E;  // Planck constant
    return map(ch, {0x1D434, 0x1D44E, 0x1D6E2, 0x1D6FC, 0x1D716, 0}, unchanged);
}

char32_t getBold(char16_t ch) { return map(ch, {0x1D400, 0x1D41A, 0x1D6A8, 0x1D6C2, 0x1D6DC, 0x1D7CE}, unchanged); }

char32_t getBoldItalic(char16_t ch) {
    // Unicode has no bold italic digits, so the bold ones stand in: 3 becomes 0x1D7D1.
    return map(ch, {0x1D468, 0x1D482, 0x1D71C, 0x1D736, 0x1D750, 0x1D7CE}, unchanged);
}

char32_t getDefaultStyle(char16_t ch) {
    // Greek capitals and digits stay upright, while x becomes 0x1D465.
    if (isGreekCapital(ch) || isDigit(ch)) return ch;
    return getItalicized(ch);
}

char32_t getCaligraphic(char16_t ch) {
    switch (ch) {
    case u'B': return 0x212C;
    case u'E': return 0x2130;
    case u'F': return 0x2131;
    case u'H': return 0x210B;
    case u'I': return 0x2110;
    case u'L': return 0x2112;
    case u'M': return 0x2133;
    case u'R': return 0x211B;
    case u'e': return 0x212F;
    case u'g': return 0x210A;
    case u'o': return 0x2134;
    default: break;
    }
    return map(ch, {0x1D49C, 0, 0, 0, 0, 0}, getDefaultStyle);
}

char32_t getTypewriter(char16_t ch) { return map(ch, {0x1D670, 0x1D68A, 0, 0, 0, 0x1D7F6}, getDefaultStyle); }

char32_t getSansSerif(char16_t ch) { return map(ch, {0x1D5A0, 0x1D5BA, 0, 0, 0, 0x1D7E2}, getDefaultStyle); }

char32_t getFraktur(char16_t ch) {
    switch (ch) {
    case u'C': return 0x212D;
    case u'H': return 0x210C;
    case u'I': return 0x2111;
    case u'R': return 0x211C;
    case u'Z': return 0x2128;
    default: break;
    }
    // Digits have no start here and reach getDefaultStyle, which returns them as they are.
    return map(ch, {0x1D504, 0x1D51E, 0, 0, 0, 0}, getDefaultStyle);
}

char32_t getBlackboard(char16_t ch) {
    switch (ch) {
    case u'C': return 0x2102;
    case u'H': return 0x210D;
    case u'N': return 0x2115;
    case u'P': return 0x2119;
    case u'Q': return 0x211A;
    case u'R': return 0x211D;
    case u'Z': return 0x2124;
    default: break;
    }
    return map(ch, {0x1D538, 0x1D552, 0, 0, 0, 0x1D7D8}, getDefaultStyle);
}

}  // namespace pellix::mathengine
