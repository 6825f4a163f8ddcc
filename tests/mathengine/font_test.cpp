/*
 * Checks the committed JSON math tables and the font manager that serves fonts at a given size.
 * The table comparison runs ttx on a font, has readTtx turn the XML into maps keyed by glyph or
 * constant name, and compares those with the JSON from committedTable; it is skipped where ttx is
 * absent. The remaining tests go through the MTFontManager singleton, so fonts made in one test
 * may already exist in the next. Several of them compare pointers, because sharing one object is
 * the behaviour under test.
 */
#include "mathengine/mtfont.h"
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mttypesetter.h"
#include "support/qtprinters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace pellix::mathengine;

namespace {

// The parts of `ttx -t MATH` that the committed table must agree with.
struct TtxMath {
    // Values are in font design units, as ttx prints them.
    QHash<QString, int> constants;
    QHash<QString, int> italic, accents;
    // The variant names stay in table order, and the comparison depends on that order.
    QHash<QString, QStringList> vVariants, hVariants;
    // Each part is an object keyed by ttx element names, with its numbers still held as strings.
    // Glyphs without an assembly have no entry.
    QHash<QString, QJsonArray> vAssembly, hAssembly;
};

// Makes one pass over the XML with a stack of the open element names. ttx writes a coverage list
// and the records it covers apart from each other, so both are gathered in document order and
// joined by index once parsing ends.
TtxMath readTtx(const QString &path) {
    QFile f(path);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // Parsing goes on after a failure here.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    TtxMath out;
    QStringList stack, coverage;
    QString section;  // the table whose coverage is being read
    QJsonArray parts;
    QJsonObject part;
    QStringList variants;
    // Reads the start element the reader stands on, so it must be called before the next readNext.
    auto attr = [&] { return xml.attributes().value(QStringLiteral("value")).toString(); };
    QHash<QString, QStringList> coverages;
    QList<QPair<QString, int>> pendingValues;  // (section, value) in coverage order
    QHash<QString, QList<int>> values;
    QHash<QString, QList<QStringList>> variantLists;
    QHash<QString, QList<QJsonArray>> assemblyLists;
    while (!xml.atEnd()) {
        xml.readNext();
        const QString name = xml.name().toString();
        if (xml.isStartElement()) {
            const QString parent = stack.isEmpty() ? QString() : stack.back();
            stack << name;
            // The path is ttFont, MATH, MathConstants, constant. Plain numbers carry the value
            // attribute at this depth, while constants stored as records have it on a Value child
            // one level down.
            if (stack.size() == 4 && stack[2] == u"MathConstants") {
                if (xml.attributes().hasAttribute(QStringLiteral("value"))) out.constants.insert(name, attr().toInt());
            } else if (stack.size() == 5 && stack[2] == u"MathConstants" && name == u"Value") {
                // The element here is called Value, so the constant's name is taken from its
                // parent, stack[3].
                out.constants.insert(stack[3], attr().toInt());
            } else if (name == u"MinConnectorOverlap") {
                // This sits outside MathConstants in the font, but the committed table keeps it
                // among the constants, and the size comparison counts it there.
                out.constants.insert(name, attr().toInt());
            } else if (name == u"Glyph" && (parent == u"Coverage" || parent == u"TopAccentCoverage" ||
                                            parent == u"VertGlyphCoverage" || parent == u"HorizGlyphCoverage")) {
                // Several tables use a plain Coverage element, so its glyphs are filed under the
                // table that encloses it: for MathItalicsCorrectionInfo, Coverage, Glyph, the
                // third from the end. The other coverage names are distinct and serve as keys
                // themselves.
                const QString owner = parent == u"Coverage" ? stack[stack.size() - 3] : parent;
                coverages[owner] << attr();
            } else if (name == u"Value" && parent == u"ItalicsCorrection" && stack[stack.size() - 3] == u"MathItalicsCorrectionInfo") {
                // Glyph assemblies have an ItalicsCorrection of their own. Without the check on
                // the enclosing table those values would be mixed in and shift the pairing with
                // the coverage.
                values[QStringLiteral("italic")] << attr().toInt();
            } else if (name == u"Value" && parent == u"TopAccentAttachment") {
                values[QStringLiteral("accents")] << attr().toInt();
            } else if (name == u"VertGlyphConstruction" || name == u"HorizGlyphConstruction") {
                section = name;
                // Starting each construction empty keeps one glyph's variants and parts from
                // running into the next.
                variants.clear();
                parts = QJsonArray();
            } else if (name == u"VariantGlyph") {
                variants << attr();
            } else if (name == u"PartRecords") {
                part = QJsonObject();
            } else if (parent == u"PartRecords") {
                // Children of a part record are stored under their element names, such as
                // FullAdvance or PartFlags.
                part.insert(name, attr());
            }
        } else if (xml.isEndElement()) {
            if (name == u"PartRecords") parts.append(part);
            if (name == u"VertGlyphConstruction" || name == u"HorizGlyphConstruction") {
                // Appended even when empty, so that index i still belongs to glyph i of the
                // coverage.
                variantLists[name] << variants;
                assemblyLists[name] << parts;
            }
            // Undoes the push made at the matching start element, so the depth tests above hold
            // for the next sibling.
            stack.removeLast();
        }
    }
    // atEnd is also true after a parse error, so a truncated dump leaves the loop normally and is
    // noticed here.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Pairs glyph i with value i: glyphs A, B and values 10, 20 give A=10, B=20. A length mismatch
    // is reported, and the loop then stops at the shorter list to stay in range.
    auto zipInts = [&](const QString &coverage, const QString &key, QHash<QString, int> &into) {
        const auto &glyphs = coverages.value(coverage);
        const auto &v = values.value(key);
        EXPECT_EQ(glyphs.size(), v.size()) << key.toStdString();
        for (qsizetype i = 0; i < std::min(glyphs.size(), v.size()); ++i) into.insert(glyphs[i], v[i]);
    };
    zipInts(QStringLiteral("MathItalicsCorrectionInfo"), QStringLiteral("italic"), out.italic);
    zipInts(QStringLiteral("TopAccentCoverage"), QStringLiteral("accents"), out.accents);
    // Both directions have the same layout, so one loop fills the vertical maps and then the
    // horizontal ones through pointers into out.
    for (const auto &[cov, cons, vars, asm_] :
         {std::tuple{QStringLiteral("VertGlyphCoverage"), QStringLiteral("VertGlyphConstruction"), &out.vVariants, &out.vAssembly},
          std::tuple{QStringLiteral("HorizGlyphCoverage"), QStringLiteral("HorizGlyphConstruction"), &out.hVariants, &out.hAssembly}}) {
        const auto &glyphs = coverages.value(cov);
        EXPECT_EQ(glyphs.size(), variantLists.value(cons).size());
        for (qsizetype i = 0; i < std::min(glyphs.size(), variantLists.value(cons).size()); ++i) {
            vars->insert(glyphs[i], variantLists[cons][i]);
            // Leaving out empty assemblies makes the map's size the number of glyphs that have
            // one, which is what the size check compares.
            if (!assemblyLists[cons][i].isEmpty()) asm_->insert(glyphs[i], assemblyLists[cons][i]);
        }
    }
    return out;
}

// Unparsable JSON gives an empty object, which then fails the size checks in the caller.
QJsonObject committedTable(const QString &name) {
    QFile f(QStringLiteral(MATHENGINE_FONTS "/") + name + QStringLiteral(".json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

// One test parameter: the table's file name without .json, and the path of the font handed to ttx.
struct EmbeddedFont {
    const char *name;
    const char *otf;
};

class CommittedTable : public ::testing::TestWithParam<EmbeddedFont> {};

// Each committed table says what fontTools' own dump of its font's MATH table says.
TEST_P(CommittedTable, MatchesTtx) {
    // The tool is optional on a developer's machine, so its absence skips the test and does not
    // fail it.
    const QString ttx = QStandardPaths::findExecutable(QStringLiteral("ttx"));
    if (ttx.isEmpty()) GTEST_SKIP() << "ttx (fonttools) is not installed";
    // The directory and the dump in it are deleted when the test leaves scope, also after a failed
    // ASSERT.
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("math.ttx"));
    QProcess p;
    p.start(ttx, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("MATH"), QStringLiteral("-o"), dump,
                  QString::fromUtf8(GetParam().otf)});
    // False if ttx could not start or ran for more than two minutes. The exit code means something
    // only after this succeeds.
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const TtxMath expected = readTtx(dump);
    const QJsonObject table = committedTable(QString::fromUtf8(GetParam().name));

    const QJsonObject constants = table.value("constants").toObject();
    // Equal sizes together with the lookup of every expected key below prove that neither side has
    // an extra constant. The -99999 default keeps a missing key from passing as a real 0.
    EXPECT_EQ(constants.size(), expected.constants.size());
    for (auto it = expected.constants.cbegin(); it != expected.constants.cend(); ++it)
        EXPECT_EQ(constants.value(it.key()).toInt(-99999), it.value()) << it.key().toStdString();
    // These floors catch a dump from which little was read; without them, two empty sides would
    // agree.
    EXPECT_GT(expected.constants.size(), 50);
    EXPECT_GT(expected.vAssembly.size(), 10);

    // Compares the full count but only every seventh value: 15 entries check positions 0, 7 and
    // 14. QHash order is not fixed, so the sampled glyphs can differ between runs.
    auto sampleInts = [](const QHash<QString, int> &want, const QJsonObject &have, const char *what) {
        EXPECT_EQ(have.size(), want.size()) << what;
        int i = 0;
        for (auto it = want.cbegin(); it != want.cend(); ++it, ++i)
            if (i % 7 == 0) {
                EXPECT_EQ(have.value(it.key()).toInt(-99999), it.value()) << what << " " << it.key().toStdString();
            }
    };
    sampleInts(expected.italic, table.value("italic").toObject(), "italic");
    sampleInts(expected.accents, table.value("accents").toObject(), "accents");

    for (const auto &[want, key] : {std::pair{&expected.vVariants, "v_variants"}, std::pair{&expected.hVariants, "h_variants"}}) {
        const QJsonObject have = table.value(key).toObject();
        EXPECT_EQ(have.size(), want->size()) << key;
        for (auto it = want->cbegin(); it != want->cend(); ++it) {
            QStringList names;
            for (const auto &v : have.value(it.key()).toArray()) names << v.toString();
            // List equality covers order as well as content, since the typesetter's larger glyph
            // is found by position.
            EXPECT_EQ(names, it.value()) << key << " " << it.key().toStdString();
        }
    }
    for (const auto &[want, key] : {std::pair{&expected.vAssembly, "v_assembly"}, std::pair{&expected.hAssembly, "h_assembly"}}) {
        const QJsonObject have = table.value(key).toObject();
        EXPECT_EQ(have.size(), want->size()) << key;
        for (auto it = want->cbegin(); it != want->cend(); ++it) {
            const QJsonArray parts = have.value(it.key()).toObject().value("parts").toArray();
            // ASSERT, because the loop below indexes both arrays with the same i.
            ASSERT_EQ(parts.size(), it.value().size()) << key << " " << it.key().toStdString();
            for (qsizetype i = 0; i < parts.size(); ++i) {
                // h is the committed part, with JSON numbers, and w is the part from ttx, whose
                // strings need toString before toInt.
                const QJsonObject h = parts[i].toObject(), w = it.value()[i].toObject();
                EXPECT_EQ(h.value("glyph").toString(), w.value("glyph").toString());
                EXPECT_EQ(h.value("advance").toInt(), w.value("FullAdvance").toString().toInt());
                EXPECT_EQ(h.value("startConnector").toInt(), w.value("StartConnectorLength").toString().toInt());
                EXPECT_EQ(h.value("endConnector").toInt(), w.value("EndConnectorLength").toString().toInt());
                // Bit 0 of PartFlags is OpenType's extender flag; the other bits are masked off.
                EXPECT_EQ(h.value("extender").toBool(), w.value("PartFlags").toString().toInt() & 1);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MathFonts, CommittedTable,
                         ::testing::Values(EmbeddedFont{"latinmodern-math", MATHENGINE_LATINMODERN_OTF},
                                           EmbeddedFont{"texgyretermes-math", MATHENGINE_TEXGYRETERMES_OTF},
                                           EmbeddedFont{"texgyrepagella-math", MATHENGINE_TEXGYREPAGELLA_OTF}),
                         [](const auto &info) {
                             // GoogleTest allows no hyphens in parameter names, so
                             // latinmodern-math becomes latinmodernmath.
                             std::string n = info.param.name;
                             std::erase(n, '-');
                             return n;
                         });

// The other named fonts are in the bundle and load with their own tables.
TEST(MathFonts, TexGyreFontsLoadFromTheBundle) {
    auto &manager = MTFontManager::fontManager();
    for (const auto name : {MTFontNameTermes, MTFontNamePagella}) {
        auto font = manager.fontWithName(QString(name), 20);
        ASSERT_NE(font, nullptr) << QString(name).toStdString();
        // Compares pointers: a font that fell back to the default's table would fail here.
        EXPECT_NE(font->rawMathTable(), manager.defaultFont()->rawMathTable());
        EXPECT_EQ(font->mathTable().unitsPerEm(), 1000u);
        EXPECT_GT(font->mathTable().axisHeight(), 0);
        const quint16 paren = font->getGlyphWithName("parenleft");
        ASSERT_NE(paren, 0);
        EXPECT_FALSE(font->mathTable().getVerticalVariantsForGlyph(paren).empty());
        // This character takes two UTF-16 units, so one glyph shows that the surrogate pair was
        // read as a single character.
        EXPECT_EQ(font->ctFont()->glyphsForString(QStringLiteral(u"\U0001D465")).size(), 1u);
    }
}

TEST(MathFonts, ManagerLoadsOnceAndSharesTheTable) {
    auto &manager = MTFontManager::fontManager();
    auto def = manager.defaultFont();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(manager.defaultFont(), def);
    EXPECT_EQ(def->fontSize(), 20);
    auto small = manager.fontWithName(QStringLiteral("latinmodern-math"), 12);
    ASSERT_NE(small, nullptr);
    // Another size is another font object, yet the raw table, which is in design units, is the
    // same one.
    EXPECT_NE(small, def);
    EXPECT_EQ(small->fontSize(), 12);
    EXPECT_EQ(small->rawMathTable(), def->rawMathTable());
    // A size already made is reused, table and all.
    EXPECT_EQ(&def->copyFontWithSize(12)->mathTable(), &small->mathTable());
    // An unknown name and no name both give null, with no fallback to the default font.
    EXPECT_EQ(manager.fontWithName(QStringLiteral("no-such-math"), 20), nullptr);
    EXPECT_EQ(manager.fontWithName(std::nullopt, 20), nullptr);
}

TEST(MathFonts, LatinModernMetrics) {
    auto font = MTFontManager::fontManager().defaultFont();
    ASSERT_NE(font, nullptr);
    const auto &t = font->mathTable();
    EXPECT_EQ(t.unitsPerEm(), 1000u);
    EXPECT_DOUBLE_EQ(t.axisHeight(), 5);  // 250 units at 20 pt
    // The ratio is computed in single precision and widened, so comparing with 0.7 as a double
    // would fail.
    EXPECT_EQ(t.scriptScaleDown(), double(0.7f));
    const quint16 paren = font->getGlyphWithName("parenleft");
    ASSERT_NE(paren, 0);
    EXPECT_EQ(font->getGlyphName(paren), u"parenleft");
    EXPECT_EQ(font->getGlyphName(t.getLargerGlyph(paren)), u"parenleft.v1");
    EXPECT_EQ(t.getVerticalVariantsForGlyph(paren).size(), 8u);
    auto parts = t.getVerticalGlyphAssemblyForGlyph(paren);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_TRUE((*parts)[1].isExtender);
    // 498 units at 20 pt are 9.96 pt.
    EXPECT_DOUBLE_EQ((*parts)[1].fullAdvance, 498 * 20 / 1000.0);
    // Glyph metrics come from the font: "x" is about half an em wide, sits on the baseline.
    const auto x = font->ctFont()->glyphsForString("x");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_NEAR(font->ctFont()->advance(x[0]), 528 * 20 / 1000.0, 0.05);
    const QRectF bounds = font->ctFont()->boundingRect(x[0]);  // 12, 0 to 516, 431 in design units
    // With y pointing up, QRectF's top is the lower edge, here the baseline, and bottom is the
    // upper edge: 431 units give 8.62 pt.
    EXPECT_NEAR(bounds.top(), 0, 0.01);
    EXPECT_NEAR(bounds.bottom(), 8.62, 0.01);
    EXPECT_NEAR(bounds.left(), 0.24, 0.01);
    EXPECT_EQ(font->ctFont()->glyphsForString(QStringLiteral(u"\U0001D465")).size(), 1u);  // math italic x
}

TEST(MathFonts, UnicodeLength) {
    EXPECT_EQ(unicodeLength("a"), 1u);
    // Two UTF-16 units but one code point, and code points are what is counted.
    EXPECT_EQ(unicodeLength(QStringLiteral(u"\U0001F600")), 1u);
    EXPECT_EQ(unicodeLength(""), 0u);
}

TEST(MathFonts, TextFonts) {
    EXPECT_TRUE(MTFontManager::textCTFontForStyle(MTTextStyle::Bold, 12).bold());
    EXPECT_TRUE(MTFontManager::textCTFontForStyle(MTTextStyle::Italic, 12).italic());
    EXPECT_EQ(MTFontManager::textCTFontForStyle(MTTextStyle::Roman, 14).pointSizeF(), 14);
}

namespace {

// The text font of a \text atom, the first display of a one-atom formula.
MTPlatformFontPtr textFontOf(const QString &latex, double size) {
    // Typesets the formula and takes the font from its first display. If there is no tree, no
    // display or a display of another type, it records a failure and returns null.
    const auto font = MTFontManager::fontManager().defaultFont()->copyFontWithSize(size);
    const auto tree = MTTypesetter::createLineForMathList(MTMathListBuilder::buildFromString(latex), font,
                                                          MTLineStyle::Text);
    const auto text = tree && !tree->subDisplays().empty()
                          ? std::dynamic_pointer_cast<MTTextDisplay>(tree->subDisplays().front())
                          : nullptr;
    EXPECT_TRUE(text) << latex.toStdString();
    return text ? text->attributedString().font : nullptr;
}

}  // namespace

TEST(MathFonts, TextFontsAreMadeOncePerFontAndSize) {
    // Made once, their glyph bounds are measured once: the system font's outlines are hinted.
    const auto roman = textFontOf("\\text{ab}", 20);
    ASSERT_TRUE(roman);
    // Different text in the same style and size must yield the same font object, not merely an
    // equal one.
    EXPECT_EQ(textFontOf("\\text{ba}", 20), roman);
    EXPECT_EQ(roman->fontSize(), 20);
    const auto larger = textFontOf("\\text{ab}", 30);
    EXPECT_NE(larger, roman);
    EXPECT_EQ(larger->fontSize(), 30);
    const auto bold = textFontOf("\\textbf{ab}", 20);
    EXPECT_NE(bold, roman);
    EXPECT_EQ(textFontOf("\\textbf{x}", 20), bold);
    // Asking the manager directly returns the object the typesetter used, so both share one cache.
    EXPECT_EQ(MTFontManager::fontManager().textFont(MTTextStyle::Roman, 20), roman);
}
