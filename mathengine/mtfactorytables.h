#pragma once

#include <QtGlobal>

#include <cstddef>

// The factory's tables as the build generates them from mathengine/data.
namespace pellix::mathengine::tables {

struct SymbolEntry {
    const char16_t *name;
    quint64 type;
    const char16_t *nucleus;
    double value;  // a space's width in mu, a style's line style
    bool limits;
};

struct PairEntry {
    const char16_t *key;
    const char16_t *value;
};

struct StackEntry {
    const char16_t *name;
    const char16_t *over;   // glyph, or none
    const char16_t *under;  // glyph, or none
    quint64 displayClass;
    quint64 argRoles[3];
    size_t argRoleCount;
    bool inheritsClass;
};

extern const SymbolEntry kSymbols[];
extern const size_t kSymbolsCount;
extern const PairEntry kAliases[];
extern const size_t kAliasesCount;
extern const PairEntry kAccents[];
extern const size_t kAccentsCount;
extern const PairEntry kDelimiters[];
extern const size_t kDelimitersCount;
extern const StackEntry kStackCommands[];
extern const size_t kStackCommandsCount;

}  // namespace pellix::mathengine::tables
