#pragma once

#include "mtfontmathtable.h"
#include "mtmathatom.h"

#include <QFont>
#include <QMutex>
#include <QRawFont>

namespace pellix::mathengine {

inline constexpr auto MTFontNameLatinModern = "latinmodern-math";
inline constexpr auto MTFontNameXITS = "xits-math";
inline constexpr auto MTFontNameTermes = "texgyretermes-math";
inline constexpr auto MTFontNameNewComputerModern = "newcm-math";
inline constexpr auto MTFontNamePagella = "texgyrepagella-math";
inline constexpr auto MTFontNameSTIXTwo = "stixtwo-math";
inline constexpr auto MTFontNameFiraMath = "firamath";
inline constexpr auto MTFontNameNotoSansMath = "notosansmath";

// An OpenType font loaded through Qt's raw-font API; glyph names come from FreeType, once per font.
class MTRawPlatformFont : public MTPlatformFont {
public:
    // None when the data is no usable font.
    static std::shared_ptr<MTRawPlatformFont> fromData(const QByteArray &data, double size);
    // A font without glyph names (the text fonts of \text atoms).
    static std::shared_ptr<MTRawPlatformFont> fromRawFont(const QRawFont &font);

    double fontSize() const override { return m_size; }
    quint64 unitsPerEm() const override;
    std::optional<QString> glyphName(quint16 glyph) const override;
    quint16 glyphWithName(const QString &name) const override;
    double advance(quint16 glyph) const override;
    QRectF boundingRect(quint16 glyph) const override;
    std::vector<quint16> glyphsForString(const QString &text) const override;
    MTPlatformFontPtr withSize(double size) const override;
    const QRawFont &rawFont() const { return m_raw; }

private:
    // What all sizes share: glyph names, and outline bounds in design units measured once per glyph.
    struct Names {
        std::vector<QString> byGlyph;
        QHash<QString, quint16> byName;
        QRawFont designFont;  // at one pixel per design unit
        mutable QMutex boundsLock;
        mutable QHash<quint16, QRectF> designBounds;
    };
    MTRawPlatformFont() = default;

    QByteArray m_data;
    std::shared_ptr<const Names> m_names;
    QRawFont m_raw;
    double m_size = 0;
};

// One math font at one size with its scaled MATH table. Fonts never change after creation, so they
// may be shared between threads; all sizes of one font share the outline and the parsed table.
class MTFont {
public:
    // From the engine's resources ("<name>.otf" and "<name>.json" in the bundle's fonts folder).
    static std::shared_ptr<MTFont> initFontWithName(const QString &name, double size);
    // From a platform font and a parsed table (fonts that do not come from the resources, fakes in tests).
    static std::shared_ptr<MTFont> fontWithPlatformFont(MTPlatformFontPtr font, MTRawMathTablePtr table);
    // The resource folder of the engine's fonts.
    static QString fontBundle();

    // The same font at another size; sizes already made are reused, not rebuilt.
    std::shared_ptr<MTFont> copyFontWithSize(double size) const;
    std::optional<QString> getGlyphName(quint16 glyph) const { return ctFont()->glyphName(glyph); }
    quint16 getGlyphWithName(const QString &name) const { return ctFont()->glyphWithName(name); }
    double fontSize() const { return ctFont()->fontSize(); }
    const MTPlatformFontPtr &ctFont() const;
    const MTFontMathTable &mathTable() const;
    const MTRawMathTablePtr &rawMathTable() const;

    struct Sized {
        MTPlatformFontPtr ctFont;
        MTFontMathTable mathTable;
    };
    struct Family;

private:
    std::shared_ptr<Family> m_family;
    std::shared_ptr<const Sized> m_sized;
};
using MTFontPtr = std::shared_ptr<MTFont>;

// The process-wide source of math fonts: each name is loaded and checked once.
class MTFontManager {
public:
    static MTFontManager &fontManager();

    MTFontPtr fontWithName(const std::optional<QString> &name, double size);
    MTFontPtr defaultFont() { return fontWithName(QString::fromLatin1(MTFontNameLatinModern), 20); }
    // The text font of \text atoms: the system font (fixed pitch for typewriter), bold or italic as asked.
    static QFont textCTFontForStyle(MTTextStyle style, double size);
    // That font as the typesetter measures it, made once per font and size so that its glyph
    // bounds are measured once (the system font's outlines go through the hinting interpreter).
    MTPlatformFontPtr textFont(MTTextStyle style, double size);

private:
    MTFontManager() = default;
    QMutex m_lock;
    QHash<QString, MTFontPtr> m_nameToFontMap;
    QMutex m_textLock;
    QHash<QString, MTPlatformFontPtr> m_textFonts;  // by the QFont's key and the size
};

// The number of Unicode scalar values (a surrogate pair counts once).
quint64 unicodeLength(const QString &s);

}  // namespace pellix::mathengine
