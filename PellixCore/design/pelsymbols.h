#pragma once

#include <QString>

namespace pellix::design {

// System symbol names drawn from the Material Icons font (Debian fonts-material-design-icons-iconfont).
struct PelSymbols {
    static QString fontFamily();
    // The font file, loaded once into the application's font database; false when it is missing.
    static bool loadFont();
    // The glyph for a symbol name; unknown names give an empty text.
    static QString glyph(const QString &systemName);
    static bool contains(const QString &systemName);
};

}  // namespace pellix::design
