#pragma once

#include <QtGlobal>

#include <optional>

// Maps a character of a variable or number to the code point of a math alphabet
// (Mathematical Alphanumeric Symbols, with the letters Unicode keeps in Letterlike Symbols).
namespace pellix::mathengine {

// The index 0 to 5 of ϵ ϑ ϰ ϕ ϱ ϖ, or none.
std::optional<int> greekSymbolOrder(char16_t ch);

char32_t getItalicized(char16_t ch);
char32_t getBold(char16_t ch);
char32_t getBoldItalic(char16_t ch);
char32_t getDefaultStyle(char16_t ch);
char32_t getCaligraphic(char16_t ch);
char32_t getTypewriter(char16_t ch);
char32_t getSansSerif(char16_t ch);
char32_t getFraktur(char16_t ch);
char32_t getBlackboard(char16_t ch);

}  // namespace pellix::mathengine
