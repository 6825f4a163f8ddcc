/*
 * Loads math and text fonts and shares their costly parts between sizes. A request by name goes
 * through the manager's map to the resource files, where the font bytes become a platform font and
 * the JSON a parsed table; a Family then pairs the two at each requested size. Glyph names,
 * outline bounds and the parsed table exist once per loaded font, while the sized objects are
 * light copies. Separate mutexes guard the name map, the text fonts, each family's sizes and the
 * shared bounds, because fonts may be used from several threads.
 */
#include "mtfont.h"

#include "mtexception.h"

#include <QFile>
#include <QFontDatabase>
#include <QMutexLocker>
#include <QPainterPath>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTFont";
// Sizes kept per font; beyond that a size is made for the caller alone.
constexpr qsizetype kMaxCachedSizes = 64;
// Text fonts kept; beyond that a text font is made for the caller alone.
constexpr qsizetype kMaxTextFonts = 256;
}  // namespace

// ---- the platform font

std::shared_ptr<MTRawPlatformFont> MTRawPlatformFont::fromData(const QByteArray &data, double size) {
    auto names = std::make_shared<Names>();
    FT_Library library = nullptr;
    // FreeType serves only to read the glyph names; its library and face are released again before
    // Qt loads the same bytes, and also when the face cannot be opened.
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(data.constData()), FT_Long(data.size()), 0,
                           &face) != 0) {
        FT_Done_FreeType(library);
        return nullptr;
    }
    names->byGlyph.resize(size_t(face->num_glyphs));
    if (FT_HAS_GLYPH_NAMES(face)) {
        char buffer[128];
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
            // A glyph whose name cannot be read keeps an empty string, which glyphName() reports
            // as no name.
            if (FT_Get_Glyph_Name(face, FT_UInt(g), buffer, sizeof buffer) != 0) continue;
            const QString name = QString::fromLatin1(buffer);
            names->byGlyph[size_t(g)] = name;
            // When two glyphs carry the same name, the lowest glyph index wins the reverse lookup.
            if (!names->byName.contains(name)) names->byName.insert(name, quint16(g));
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    // The size 1000 is provisional: unitsPerEm can be read only from a loaded font, and the pixel
    // size is then set to it so that outlines come out in design units.
    names->designFont.loadFromData(data, 1000, QFont::PreferNoHinting);
    if (!names->designFont.isValid()) return nullptr;
    names->designFont.setPixelSize(names->designFont.unitsPerEm());

    std::shared_ptr<MTRawPlatformFont> font(new MTRawPlatformFont);
    font->m_data = data;
    font->m_names = std::move(names);
    font->m_size = size;
    font->m_raw.loadFromData(data, size, QFont::PreferNoHinting);
    if (!font->m_raw.isValid()) return nullptr;
    return font;
}

std::shared_ptr<MTRawPlatformFont> MTRawPlatformFont::fromRawFont(const QRawFont &raw) {
    if (!raw.isValid()) return nullptr;
    auto names = std::make_shared<Names>();
    names->designFont = raw;
    names->designFont.setPixelSize(raw.unitsPerEm());
    std::shared_ptr<MTRawPlatformFont> font(new MTRawPlatformFont);
    font->m_names = std::move(names);
    font->m_size = raw.pixelSize();
    font->m_raw = raw;
    return font;
}

quint64 MTRawPlatformFont::unitsPerEm() const { return quint64(m_raw.unitsPerEm()); }

std::optional<QString> MTRawPlatformFont::glyphName(quint16 glyph) const {
    if (glyph >= m_names->byGlyph.size() || m_names->byGlyph[glyph].isEmpty()) return std::nullopt;
    return m_names->byGlyph[glyph];
}

// An unknown name gives 0, the index OpenType reserves for the missing-glyph shape, so callers
// cannot tell it from a real hit on glyph 0.
quint16 MTRawPlatformFont::glyphWithName(const QString &name) const { return m_names->byName.value(name, 0); }

double MTRawPlatformFont::advance(quint16 glyph) const {
    const auto advances = m_raw.advancesForGlyphIndexes(QList<quint32>{glyph}, QRawFont::UseDesignMetrics);
    return advances.isEmpty() ? 0 : advances.front().x();
}

QRectF MTRawPlatformFont::boundingRect(quint16 glyph) const {
    // The outline's own bounds (Qt's glyph bounds are rounded to pixels). Qt measures with y down.
    QRectF r;
    {
        // All sizes share this cache and designFont, so both the lookup and the outline
        // measurement happen under the lock. The rectangle is copied out because another thread's
        // insert could invalidate the iterator once the lock is gone.
        QMutexLocker locker(&m_names->boundsLock);
        auto it = m_names->designBounds.constFind(glyph);
        if (it == m_names->designBounds.cend())
            it = m_names->designBounds.insert(glyph, m_names->designFont.pathForGlyph(glyph).boundingRect());
        r = *it;
    }
    // Scales design units to this size and flips the y axis. With 1000 units per em and size 20, k
    // is 0.02; an outline from y = -700 to 200 in Qt's terms becomes a rectangle starting at -4
    // with height 18, so it reaches 14 above the baseline.
    const double k = m_size / m_names->designFont.unitsPerEm();
    return QRectF(r.left() * k, -r.bottom() * k, r.width() * k, r.height() * k);
}

std::vector<quint16> MTRawPlatformFont::glyphsForString(const QString &text) const {
    std::vector<quint16> out;
    for (quint32 g : m_raw.glyphIndexesForString(text)) out.push_back(quint16(g));
    return out;
}

MTPlatformFontPtr MTRawPlatformFont::withSize(double size) const {
    std::shared_ptr<MTRawPlatformFont> font(new MTRawPlatformFont);
    font->m_data = m_data;
    // Sharing the names also shares the bounds cache, so a glyph measured at one size is not
    // measured again at another.
    font->m_names = m_names;
    font->m_size = size;
    font->m_raw = m_raw;
    font->m_raw.setPixelSize(size);
    return font;
}

// ---- math fonts

struct MTFont::Family {
    MTRawMathTablePtr raw;
    QMutex lock;
    QHash<quint64, std::shared_ptr<const Sized>> sizes;  // by the bits of the size

    std::shared_ptr<const Sized> sized(const MTPlatformFontPtr &any, double size) {
        quint64 key;
        // The key is the exact bit pattern, so sizes are never rounded together: 12 and 12.1 are
        // separate entries.
        std::memcpy(&key, &size, sizeof key);
        QMutexLocker locker(&lock);
        if (auto it = sizes.constFind(key); it != sizes.cend()) return *it;
        auto ct = any->fontSize() == size ? any : any->withSize(size);
        // The table's constructor raises when raw is null; the exception then leaves before the
        // insert, and the locker releases the mutex.
        auto s = std::make_shared<const Sized>(Sized{ct, MTFontMathTable(ct, raw)});
        if (sizes.size() < kMaxCachedSizes) sizes.insert(key, s);
        return s;
    }
};

QString MTFont::fontBundle() {
    static const QString bundle = QStringLiteral(":/Formulon_Formulon.bundle/fonts");
    if (!QFile::exists(bundle))
        MTRaise(QStringLiteral("MissingBundle"), QStringLiteral("unable to find bundle named Formulon_Formulon"),
                QString::fromLatin1(kSource));
    return bundle;
}

std::shared_ptr<MTFont> MTFont::initFontWithName(const QString &name, double size) {
    QFile fontFile(fontBundle() + u'/' + name + QStringLiteral(".otf"));
    if (!fontFile.open(QIODevice::ReadOnly)) return nullptr;
    auto ct = MTRawPlatformFont::fromData(fontFile.readAll(), size);
    if (!ct) return nullptr;
    QFile tableFile(fontBundle() + u'/' + name + QStringLiteral(".json"));
    if (!tableFile.open(QIODevice::ReadOnly)) return nullptr;
    // Failure takes two forms: a missing file or unusable font data returns null above, while a
    // table with the wrong version or a bad extender raises an MTException from fromJson.
    return fontWithPlatformFont(ct, MTRawMathTable::fromJson(tableFile.readAll()));
}

std::shared_ptr<MTFont> MTFont::fontWithPlatformFont(MTPlatformFontPtr font, MTRawMathTablePtr table) {
    // Must come before font->fontSize() below, which dereferences the pointer.
    MTRequire(font != nullptr, "font", kSource);
    auto family = std::make_shared<Family>();
    family->raw = std::move(table);
    auto f = std::make_shared<MTFont>();
    f->m_family = family;
    f->m_sized = family->sized(font, font->fontSize());
    return f;
}

std::shared_ptr<MTFont> MTFont::copyFontWithSize(double size) const {
    auto f = std::make_shared<MTFont>();
    // The copy joins the same family, so a size made through any copy can be found by the others.
    f->m_family = m_family;
    f->m_sized = m_family->sized(m_sized->ctFont, size);
    return f;
}

const MTPlatformFontPtr &MTFont::ctFont() const { return m_sized->ctFont; }
const MTFontMathTable &MTFont::mathTable() const { return m_sized->mathTable; }
const MTRawMathTablePtr &MTFont::rawMathTable() const { return m_family->raw; }

// ---- the manager

MTFontManager &MTFontManager::fontManager() {
    // Never destroyed: its raw fonts must not be released after the application object, when Qt's
    // font engines are already gone (that crashed at exit).
    static MTFontManager *manager = new MTFontManager;
    return *manager;
}

MTFontPtr MTFontManager::fontWithName(const std::optional<QString> &name, double size) {
    if (!name) return nullptr;
    MTFontPtr font;
    {
        // The lock is held across the load so that two threads asking for the same name do not
        // both read the files. A failed load is not remembered, and the next request tries again.
        QMutexLocker locker(&m_lock);
        font = m_nameToFontMap.value(*name);
        if (!font) {
            font = MTFont::initFontWithName(*name, size);
            if (font) m_nameToFontMap.insert(*name, font);
        }
    }
    if (!font) return nullptr;
    // The map keeps the font at the size first asked for. If that was 20 and 30 is wanted now, the
    // caller gets a copy from the family and the entry stays at 20.
    return font->fontSize() == size ? font : font->copyFontWithSize(size);
}

QFont MTFontManager::textCTFontForStyle(MTTextStyle style, double size) {
    QFont font = QFontDatabase::systemFont(style == MTTextStyle::Typewriter ? QFontDatabase::FixedFont
                                                                            : QFontDatabase::GeneralFont);
    font.setPointSizeF(size);
    if (style == MTTextStyle::Bold) font.setBold(true);
    if (style == MTTextStyle::Italic) font.setItalic(true);
    return font;
}

MTPlatformFontPtr MTFontManager::textFont(MTTextStyle style, double size) {
    const QFont font = textCTFontForStyle(style, size);
    // Seventeen significant digits tell any two different doubles apart, so close sizes do not
    // share an entry.
    const QString key = font.key() + u'|' + QString::number(size, 'g', 17);
    {
        QMutexLocker locker(&m_textLock);
        if (auto it = m_textFonts.constFind(key); it != m_textFonts.cend()) return *it;
    }
    // The font is built without the lock so that a slow one does not hold up other callers. Two
    // threads may build the same font; the second lookup makes the later one return what was
    // stored first.
    auto raw = MTRawPlatformFont::fromRawFont(QRawFont::fromFont(font));
    // The QFont is sized in points and its raw font may have a different pixel size, so withSize
    // sets the pixel size to the requested number itself. A null result is stored like any other.
    MTPlatformFontPtr sized = raw ? raw->withSize(size) : nullptr;
    QMutexLocker locker(&m_textLock);
    if (auto it = m_textFonts.constFind(key); it != m_textFonts.cend()) return *it;  // made meanwhile
    if (m_textFonts.size() < kMaxTextFonts) m_textFonts.insert(key, sized);
    return sized;
}

quint64 unicodeLength(const QString &s) { return quint64(s.toUcs4().size()); }

}  // namespace pellix::mathengine
