/*
 * Parses a font's math table from JSON and answers layout questions about it at one font size. The
 * parsed table is keyed by glyph name and holds design units, so a lookup goes from glyph index to
 * name, through the table, and back to an index or a scaled length by way of the platform font.
 * Missing entries mostly give a neutral answer, such as zero or the glyph itself, while a wrong
 * version or a null argument raises. The assembly parts obtained here are the input of
 * constructGlyphWithParts, which stacks them to reach a target size.
 */
#include "mtfontmathtable.h"

#include "mtexception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTFontMathTable";

QHash<QString, double> numbers(const QJsonObject &o) {
    QHash<QString, double> h;
    // A value that is not a number is stored as 0, which is also what most lookups give for a
    // missing key.
    for (auto it = o.begin(); it != o.end(); ++it) h.insert(it.key(), it.value().toDouble());
    return h;
}

QHash<QString, QStringList> variantLists(const QJsonObject &o) {
    QHash<QString, QStringList> h;
    for (auto it = o.begin(); it != o.end(); ++it) {
        QStringList names;
        for (const auto &v : it.value().toArray()) names << v.toString();
        h.insert(it.key(), names);
    }
    return h;
}

QHash<QString, std::vector<MTRawMathTable::Part>> assemblies(const QJsonObject &o) {
    QHash<QString, std::vector<MTRawMathTable::Part>> h;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const auto entry = it.value().toObject();
        // An entry without "parts" is left out, so assembly() later reports no assembly for that
        // glyph; an empty "parts" array would instead be kept as an empty list.
        if (!entry.contains(QStringLiteral("parts"))) continue;
        std::vector<MTRawMathTable::Part> parts;
        for (const auto &p : entry.value(QStringLiteral("parts")).toArray()) {
            const auto part = p.toObject();
            MTRawMathTable::Part r;
            r.glyph = part.value(QStringLiteral("glyph")).toString();
            r.advance = part.value(QStringLiteral("advance")).toDouble();
            r.startConnector = part.value(QStringLiteral("startConnector")).toDouble();
            r.endConnector = part.value(QStringLiteral("endConnector")).toDouble();
            r.extender = part.value(QStringLiteral("extender")).toBool();
            // The test is on the truncated advance: an extender of 0.6 units counts as 0 and
            // raises, while 1.2 passes.
            if (r.extender && qint32(r.advance) <= 0)
                MTRaiseInconsistency(QStringLiteral("Glyph assembly for '%1' has an extender part with non-positive "
                                                    "advance (%2); this would hang the renderer.")
                                         .arg(it.key())
                                         .arg(qint32(r.advance)),
                                     kSource);
            parts.push_back(r);
        }
        h.insert(it.key(), std::move(parts));
    }
    return h;
}
}  // namespace

MTRawMathTablePtr MTRawMathTable::fromJson(const QByteArray &json) {
    // Bytes that are not valid JSON give an empty object, so they fail the version check below
    // with "(null)". The version has to be a string; the number 1.4 is refused too.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isString() || version.toString() != u"1.4")
        MTRaiseInconsistency(QStringLiteral("Invalid version of math table plist: %1")
                                 .arg(version.isString() ? version.toString() : QStringLiteral("(null)")),
                             kSource);
    auto t = std::make_shared<MTRawMathTable>();
    t->constants = numbers(root.value(QStringLiteral("constants")).toObject());
    t->vVariants = variantLists(root.value(QStringLiteral("v_variants")).toObject());
    t->hVariants = variantLists(root.value(QStringLiteral("h_variants")).toObject());
    t->italic = numbers(root.value(QStringLiteral("italic")).toObject());
    t->accents = numbers(root.value(QStringLiteral("accents")).toObject());
    t->vAssembly = assemblies(root.value(QStringLiteral("v_assembly")).toObject());
    t->hAssembly = assemblies(root.value(QStringLiteral("h_assembly")).toObject());
    return t;
}

MTFontMathTable::MTFontMathTable(MTPlatformFontPtr font, MTRawMathTablePtr table)
    : m_font(std::move(font)), m_table(std::move(table)) {
    // The members are tested, not the parameters, which have been moved from. Both checks come
    // before m_font is dereferenced below.
    MTRequire(m_font != nullptr, "font.ctFont", kSource);
    MTRequire(m_table != nullptr, "mathTable", kSource);
    m_unitsPerEm = m_font->unitsPerEm();
    m_fontSize = m_font->fontSize();
}

double MTFontMathTable::fontUnitsToPt(qint32 units) const {
    // With 1000 units per em and size 20, 250 units give 5. A font reporting zero units per em
    // gives 0 instead of a division by zero.
    return m_unitsPerEm ? double(units) * m_fontSize / double(m_unitsPerEm) : 0;
}

// Unlike fontUnitsToPt this keeps fractions of a design unit; assembly parts are scaled this way
// so that their joints stay exact.
double MTFontMathTable::scaled(double designUnits) const {
    return m_unitsPerEm ? designUnits * m_fontSize / double(m_unitsPerEm) : 0;
}

double MTFontMathTable::constantFromTable(const QString &name) const {
    // The constant is cut to a whole design unit before scaling: 250.7 counts as 250.
    return fontUnitsToPt(qint32(m_table->constants.value(name, 0)));
}

double MTFontMathTable::percentFromTable(const QString &name) const {
    // Percentages do not depend on the font size. The division is done in single precision, so 70
    // gives the float nearest to 0.7, widened to double.
    return double(float(m_table->constants.value(name, 0)) / 100.0f);
}

std::vector<quint16> MTFontMathTable::variants(quint16 glyph, const QHash<QString, QStringList> &table) const {
    const auto name = m_font->glyphName(glyph);
    const QStringList names = name ? table.value(*name) : QStringList();
    // The result is never empty: a glyph without a name or without listed variants is its own only
    // variant.
    if (names.isEmpty()) return {glyph};
    std::vector<quint16> out;
    out.reserve(size_t(names.size()));
    for (const auto &n : names) out.push_back(m_font->glyphWithName(n));
    return out;
}

std::vector<quint16> MTFontMathTable::getVerticalVariantsForGlyph(quint16 glyph) const {
    return variants(glyph, m_table->vVariants);
}

std::vector<quint16> MTFontMathTable::getHorizontalVariantsForGlyph(quint16 glyph) const {
    return variants(glyph, m_table->hVariants);
}

quint16 MTFontMathTable::getLargerGlyph(quint16 glyph) const {
    const auto name = m_font->glyphName(glyph);
    if (!name) return glyph;
    // Takes the first listed variant with another name, without comparing sizes, so the order of
    // the list decides. For a list "a", "a.1", "a.2" both "a.1" and "a.2" are out of the question
    // for nothing but their place: "a" leads to "a.1".
    for (const auto &n : m_table->vVariants.value(*name))
        if (n != *name) return m_font->glyphWithName(n);
    return glyph;
}

double MTFontMathTable::getItalicCorrection(quint16 glyph) const {
    const auto name = m_font->glyphName(glyph);
    return name ? fontUnitsToPt(qint32(m_table->italic.value(*name, 0))) : 0;
}

double MTFontMathTable::getTopAccentAdjustment(quint16 glyph) const {
    const auto name = m_font->glyphName(glyph);
    // The contains() test keeps a stored 0 apart from a missing entry: the former puts the
    // attachment point at 0, the latter falls through to the middle of the advance.
    if (name && m_table->accents.contains(*name)) return fontUnitsToPt(qint32(m_table->accents.value(*name)));
    // Without an attachment point the accent is centred on the glyph.
    return m_font->advance(glyph) / 2;
}

std::optional<std::vector<MTGlyphPart>> MTFontMathTable::assembly(
    quint16 glyph, const QHash<QString, std::vector<MTRawMathTable::Part>> &table) const {
    const auto name = m_font->glyphName(glyph);
    if (!name) return std::nullopt;
    auto it = table.constFind(*name);
    // No entry means the glyph cannot be assembled, which callers can tell from an assembly with
    // an empty list of parts.
    if (it == table.cend()) return std::nullopt;
    std::vector<MTGlyphPart> parts;
    for (const auto &p : *it)
        parts.push_back({p.extender, m_font->glyphWithName(p.glyph), scaled(p.advance), scaled(p.startConnector),
                         scaled(p.endConnector)});
    return parts;
}

std::optional<std::vector<MTGlyphPart>> MTFontMathTable::getVerticalGlyphAssemblyForGlyph(quint16 glyph) const {
    return assembly(glyph, m_table->vAssembly);
}

std::optional<std::vector<MTGlyphPart>> MTFontMathTable::getHorizontalGlyphAssemblyForGlyph(quint16 glyph) const {
    return assembly(glyph, m_table->hAssembly);
}

// Each pass lays the parts out in order with n copies of every extender, first at the greatest
// overlap the connectors allow, which gives the smallest size. If that falls short of the target,
// the joints are opened evenly, down to minOverlap at the tightest one. The first pass whose range
// reaches the target wins, so the result uses the fewest extender copies.
std::optional<MTGlyphAssembly> constructGlyphWithParts(const std::vector<MTGlyphPart> &parts, double target,
                                                       double minOverlap) {
    // One more copy of every extender per pass; a pass grows by at least the smallest net advance of an
    // extender, which bounds the passes that can still help. Without extenders one pass says it all.
    bool hasExtender = false;
    double minGrowth = std::numeric_limits<double>::infinity();
    for (const auto &p : parts) {
        if (!p.isExtender) continue;
        hasExtender = true;
        minGrowth = std::min(minGrowth, p.fullAdvance - std::min(p.startConnectorLength, p.endConnectorLength));
    }
    qint64 passes = 0;
    // With target 100 and a growth of 30 the quotient plus one is 4.33, so n runs from 0 to 4. The
    // cap is applied before the cast to keep it in range. A target that is not finite or not
    // positive leaves only the pass with n = 0.
    if (hasExtender && minGrowth > 0 && std::isfinite(target) && target > 0)
        passes = qint64(std::min(target / minGrowth + 1, double(kMaxAssemblyPasses)));

    // Example: end parts of 100, an extender of 50, connectors of 20, minOverlap 5 and target 255.
    // One extender spans 210 to 240, which is too short; two span 240 to 285. The missing 15 is
    // spread over three joints, 5 each, so the offsets 0, 80, 110, 140 become 0, 85, 120, 155 and
    // the size is 255.
    for (qint64 n = 0; n <= passes; ++n) {
        MTGlyphAssembly a;
        const MTGlyphPart *prev = nullptr;
        double offset = 0, maxDelta = std::numeric_limits<double>::max();
        for (const auto &part : parts) {
            for (qint64 k = 0, copies = part.isExtender ? n : 1; k < copies; ++k) {
                a.glyphs.push_back(part.glyph);
                if (prev) {
                    const double maxOverlap = std::min(prev->endConnectorLength, part.startConnectorLength);
                    const double minStep = prev->fullAdvance - maxOverlap;
                    const double maxStep = prev->fullAdvance - minOverlap;
                    // The joints all open by the same amount, so the one with the least slack
                    // limits them all.
                    maxDelta = std::min(maxDelta, maxStep - minStep);
                    offset += minStep;
                }
                // Only the stored value is rounded to single precision; the running offset stays a
                // double, so rounding does not build up.
                a.offsets.push_back(double(float(offset)));
                prev = &part;
            }
        }
        // Nothing was placed, as happens with n = 0 when every part is an extender; the next pass
        // may still succeed.
        if (!prev) continue;
        const double minSize = offset + prev->fullAdvance;
        if (minSize >= target) {
            a.size = minSize;
            return a;
        }
        const auto count = qint64(a.glyphs.size());
        // A single glyph has no joint, so maxSize equals minSize, which is already known to be
        // below the target; the division by count - 1 is therefore never reached with zero.
        const double maxSize = minSize + maxDelta * double(count - 1);
        if (target <= maxSize) {
            const double step = (target - minSize) / double(count - 1);
            // Glyph i moves by i steps because each joint before it has opened by one step.
            for (qint64 i = 0; i < count; ++i) a.offsets[size_t(i)] = double(float(a.offsets[size_t(i)] + double(i) * step));
            a.size = a.offsets.back() + prev->fullAdvance;
            return a;
        }
    }
    // Out of reach: the caller keeps its largest size variant.
    return std::nullopt;
}

}  // namespace pellix::mathengine
