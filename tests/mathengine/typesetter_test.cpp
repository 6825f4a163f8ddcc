#include "fakefont.h"
#include "mathengine/mtexception.h"
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mttypesetter.h"
#include "support/qtprinters.h"

#include <QFile>
#include <QJsonArray>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using namespace pellix::mathengine::test;

namespace {

QString ch(char32_t c) { return QString::fromUcs4(&c, 1); }

// Glyphs named after the characters they draw; metrics at 20 pt, 1000 units per em.
MTFontPtr fakeFont() {
    std::vector<FakePlatformFont::Glyph> glyphs = {
        {ch(0x1D44E), 10, QRectF(0, 0, 10, 8)},   // italic a
        {ch(0x1D44F), 10, QRectF(0, 0, 10, 12)},  // italic b
        {"+", 12, QRectF(0, -1, 12, 11)},
        {"=", 12, QRectF(0, 2, 12, 4)},
        {"2", 8, QRectF(0, 0, 8, 12)},
        {QStringLiteral(u"\u2211"), 14, QRectF(0, -4, 14, 18)},
        {QStringLiteral(u"\u221A"), 8, QRectF(0, -2, 8, 18)},
        {"(", 6, QRectF(0, -4, 6, 18)},
        {"(.v1", 7, QRectF(0, -8, 7, 30)},
        {",", 4, QRectF(0, -2, 3, 4)},
        {ch(0x1D444), 10, QRectF(0, -5, 10, 20)},       // italic Q: 20 pt tall, centred on the axis
        {ch(0x1D45D), 10, QRectF(0, -4.95, 10, 19.9)},  // italic p: a little less
        {ch(0x0302), 8, QRectF(0, 10, 8, 3)},           // circumflex accent
        {"[", 5, QRectF(0, -5, 5, 20)},
        {"[.bot", 5, QRectF(0, 0, 5, 10)},
        {"[.top", 5, QRectF(0, 0, 5, 10)},
    };
    auto font = std::make_shared<FakePlatformFont>(glyphs);
    return MTFont::fontWithPlatformFont(
        font, rawTable({{"constants", QJsonObject{{"AxisHeight", 250}, {"ScriptPercentScaleDown", 50},
                                                  {"ScriptScriptPercentScaleDown", 40}, {"SuperscriptShiftUp", 400},
                                                  {"SuperscriptBottomMin", 100}, {"SpaceAfterScript", 50},
                                                  {"FractionRuleThickness", 50}, {"AccentBaseHeight", 450}}},
                        {"v_variants", QJsonObject{{"(", QJsonArray{"(", "(.v1"}}}},
                        // A bracket whose assembly has no extender and cannot grow past 20 pt.
                        {"v_assembly", QJsonObject{{"[", QJsonObject{{"parts", QJsonArray{
                            QJsonObject{{"glyph", "[.bot"}, {"advance", 500}, {"startConnector", 0}, {"endConnector", 100}, {"extender", false}},
                            QJsonObject{{"glyph", "[.top"}, {"advance", 500}, {"startConnector", 100}, {"endConnector", 0}, {"extender", false}}}}}}}}}));
}

MTMathListDisplayPtr layout(const QString &latex, MTLineStyle style, const MTFontPtr &font) {
    MTError error;
    auto list = MTMathListBuilder::buildFromString(latex, &error);
    EXPECT_NE(list, nullptr) << latex.toStdString() << ": " << error.localizedDescription.toStdString();
    return list ? MTTypesetter::createLineForMathList(list, font, style) : nullptr;
}

double mu(double size = 20) { return size / 18; }

}  // namespace

TEST(MathTypesetter, RunsOfCharactersAndTheirSpacing) {
    auto font = fakeFont();
    auto empty = layout("", MTLineStyle::Display, font);
    EXPECT_TRUE(empty->subDisplays().empty());
    EXPECT_EQ(empty->range, (MTRange{0, 0}));

    auto ab = layout("ab", MTLineStyle::Display, font);
    ASSERT_EQ(ab->subDisplays().size(), 1u);
    auto line = std::dynamic_pointer_cast<MTCTLineDisplay>(ab->subDisplays()[0]);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->attributedString().text, ch(0x1D44E) + ch(0x1D44F));  // both italic, one run
    EXPECT_EQ(line->width(), 20);

    // a + b: 4 mu after a and after the plus in text style; nothing in script style.
    auto text = layout("a+b", MTLineStyle::Text, font);
    ASSERT_EQ(text->subDisplays().size(), 1u);
    EXPECT_DOUBLE_EQ(text->width(), 32 + 8 * mu());
    auto script = layout("a+b", MTLineStyle::Script, font);
    EXPECT_DOUBLE_EQ(script->width(), 16);  // half size, no space

    // An explicit space adds exactly its width; ordinary neighbours add nothing.
    EXPECT_DOUBLE_EQ(layout("a\\,b", MTLineStyle::Text, font)->width(), 20 + 3 * mu());
    // A style change keeps the medium space before the plus.
    EXPECT_DOUBLE_EQ(layout("a\\textstyle+b", MTLineStyle::Text, font)->width(), 32 + 8 * mu());
}

TEST(MathTypesetter, OperatorsRadicalsAndTheirNeighbours) {
    auto font = fakeFont();
    // A large operator and a letter: 3 mu in every style.
    auto op = layout("\\sum a", MTLineStyle::Text, font);
    ASSERT_EQ(op->subDisplays().size(), 2u);
    EXPECT_DOUBLE_EQ(op->subDisplays()[1]->position().x(), 14 + 3 * mu());
    auto opScript = layout("\\sum a", MTLineStyle::Script, font);
    EXPECT_DOUBLE_EQ(opScript->subDisplays()[1]->position().x(), 7 + 3 * mu(10));
    // A radical and a letter: 4 mu (the radical row), a letter and a radical: nothing.
    auto rad = layout("\\sqrt{a}b", MTLineStyle::Text, font);
    ASSERT_EQ(rad->subDisplays().size(), 2u);
    EXPECT_DOUBLE_EQ(rad->subDisplays()[1]->position().x(), rad->subDisplays()[0]->width() + 4 * mu());
    auto before = layout("a\\sqrt{b}", MTLineStyle::Text, font);
    EXPECT_DOUBLE_EQ(before->subDisplays()[1]->position().x(), 10);
}

TEST(MathTypesetter, SuperscriptsClearTheBaseline) {
    auto font = fakeFont();
    auto sup = layout("a^2", MTLineStyle::Text, font);
    ASSERT_EQ(sup->subDisplays().size(), 2u);
    auto script = std::dynamic_pointer_cast<MTMathListDisplay>(sup->subDisplays()[1]);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->type, MTListPosition::Superscript);
    EXPECT_EQ(script->index, 0u);
    EXPECT_DOUBLE_EQ(script->position().y(), 8);  // superscriptShiftUp; its bottom stays 2 pt up
    EXPECT_DOUBLE_EQ(script->position().x(), 10);
    EXPECT_DOUBLE_EQ(sup->width(), 10 + 4);  // the script at half size
    auto next = layout("a^2b", MTLineStyle::Text, font);
    EXPECT_DOUBLE_EQ(next->subDisplays().at(2)->position().x(), 10 + 4 + 1);  // after spaceAfterScript
    EXPECT_TRUE(sup->subDisplays()[0]->hasScript);
}

TEST(MathTypesetter, DelimiterSizesAskForTheirFactors) {
    auto font = fakeFont();
    auto glyphOf = [&](const char *latex) {
        auto d = layout(QString::fromLatin1(latex), MTLineStyle::Text, font);
        auto g = std::dynamic_pointer_cast<MTGlyphDisplay>(d->subDisplays().at(0));
        return g ? font->getGlyphName(g->glyph()).value_or("?") : QStringLiteral("none");
    };
    EXPECT_EQ(glyphOf("\\big("), u"(.v1");   // 24 pt wanted: the 20 pt glyph is short
    EXPECT_EQ(glyphOf("\\Bigg("), u"(.v1");  // 49.4 pt wanted: none is tall enough, the largest stays
    // Centred on the axis.
    auto d = layout("\\big(", MTLineStyle::Text, font);
    const auto &g = d->subDisplays()[0];
    EXPECT_DOUBLE_EQ((g->ascent() - g->descent()) / 2, 5);
    // A null delimiter takes no room but keeps its atom's range.
    auto null = layout("\\bigl.", MTLineStyle::Text, font);
    EXPECT_EQ(null->width(), 0);
    EXPECT_EQ(null->subDisplays()[0]->range, (MTRange{0, 1}));
}

TEST(MathTypesetter, MatrixColumnsAre18MuApart) {
    auto font = fakeFont();
    auto m = layout("\\begin{matrix}a&b\\end{matrix}", MTLineStyle::Text, font);
    ASSERT_EQ(m->subDisplays().size(), 1u);
    auto table = std::dynamic_pointer_cast<MTMathListDisplay>(m->subDisplays()[0]);
    ASSERT_NE(table, nullptr);
    auto row = std::dynamic_pointer_cast<MTMathListDisplay>(table->subDisplays().at(0));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->subDisplays().size(), 2u);
    EXPECT_DOUBLE_EQ(row->subDisplays()[1]->position().x(), 10 + 18 * mu());
    EXPECT_DOUBLE_EQ(table->width(), 20 + 18 * mu());
}

TEST(MathTypesetter, OrdinaryFormulasNeverFailOnSpacing) {
    auto font = fakeFont();
    for (const char *latex : {"a+\\,+b", "a+\\displaystyle+b", "a\\stackrel{?}{=}+b", "\\stackbin{a}{+}+b",
                              "\\overset{a}{=}=b", "+", "a+", "(+)"}) {
        QString error;
        EXPECT_TRUE(PXObjCExceptionCatcher::runGuarded(
            [&] {
                auto d = layout(QString::fromLatin1(latex), MTLineStyle::Text, font);
                ASSERT_NE(d, nullptr);
            },
            &error))
            << latex << ": " << error.toStdString();
    }
}

TEST(MathTypesetter, StylesOfFractionsAndScripts) {
    auto font = MTFontManager::fontManager().defaultFont();
    ASSERT_NE(font, nullptr);
    auto frac = layout("\\frac{a}{b}", MTLineStyle::Display, font);
    auto f = std::dynamic_pointer_cast<MTFractionDisplay>(frac->subDisplays().at(0));
    ASSERT_NE(f, nullptr);
    const auto &t = font->mathTable();
    EXPECT_GE(f->numeratorUp(), t.fractionNumeratorDisplayStyleShiftUp());
    EXPECT_GE(f->denominatorDown(), t.fractionDenominatorDisplayStyleShiftDown());
    EXPECT_DOUBLE_EQ(f->lineThickness, t.fractionRuleThickness());
    // A binomial has no rule and parentheses fractionDelimiterSize tall in text style.
    auto binom = layout("\\binom{n}{k}", MTLineStyle::Text, font);
    auto withDelims = std::dynamic_pointer_cast<MTMathListDisplay>(binom->subDisplays().at(0));
    ASSERT_NE(withDelims, nullptr);
    ASSERT_EQ(withDelims->subDisplays().size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<MTFractionDisplay>(withDelims->subDisplays()[1])->lineThickness, 0);
    const auto &paren = withDelims->subDisplays()[0];
    EXPECT_GE(paren->ascent() + paren->descent(), t.fractionDelimiterSize() * 0.97);
    // \dfrac in text style lays out as display style and leaves text style behind it.
    auto d = layout("\\dfrac{a}{b}", MTLineStyle::Text, font);
    auto df = std::dynamic_pointer_cast<MTFractionDisplay>(d->subDisplays().at(0));
    EXPECT_GE(df->numeratorUp(), t.fractionNumeratorDisplayStyleShiftUp());
    // A continued fraction is 6 mu wider than its fraction.
    auto cf = layout("\\cfrac{1}{x}", MTLineStyle::Display, font);
    auto container = std::dynamic_pointer_cast<MTMathListDisplay>(cf->subDisplays().at(0));
    ASSERT_NE(container, nullptr);
    EXPECT_NEAR(container->width(), container->subDisplays().at(0)->width() + 6 * t.muUnit(), 1e-9);
}

// Every formula of the round-trip corpus lays out and draws, in display and text style.
TEST(MathTypesetter, CorpusLaysOutAndDraws) {
    auto font = MTFontManager::fontManager().defaultFont();
    ASSERT_NE(font, nullptr);
    QFile f(QStringLiteral(MATHENGINE_FIXTURES "/roundtrip-corpus.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&f);
    int laidOut = 0;
    while (!in.atEnd()) {
        const QString latex = in.readLine();
        if (latex.trimmed().isEmpty() || latex.startsWith(u'#')) continue;
        for (auto style : {MTLineStyle::Display, MTLineStyle::Text}) {
            QString error;
            const bool ok = PXObjCExceptionCatcher::runGuarded(
                [&] {
                    auto d = layout(latex, style, font);
                    ASSERT_NE(d, nullptr);
                    EXPECT_TRUE(std::isfinite(d->width()) && std::isfinite(d->ascent()) && std::isfinite(d->descent()));
                    d->setTextColor(Qt::black);
                    QImage image(int(std::ceil(d->width() + 2)), int(std::ceil(d->ascent() + d->descent() + 2)),
                                 QImage::Format_ARGB32_Premultiplied);
                    image.fill(Qt::transparent);
                    QPainter painter(&image);
                    MTPainterContext ctx(painter, image.height());
                    d->setPosition({1, d->descent() + 1});
                    d->draw(ctx);
                },
                &error);
            EXPECT_TRUE(ok) << latex.toStdString() << ": " << error.toStdString();
            laidOut += ok;
        }
    }
    EXPECT_GT(laidOut, 600);
}

TEST(MathTypesetter, SpacingBetweenClasses) {
    auto font = fakeFont();
    // Relations take thick spaces (5 mu) in display and text style, none in script style.
    EXPECT_DOUBLE_EQ(layout("a=b", MTLineStyle::Display, font)->width(), 32 + 10 * mu());
    EXPECT_DOUBLE_EQ(layout("a=b", MTLineStyle::Script, font)->width(), 16);
    // Punctuation is followed by a thin space in text style only.
    EXPECT_DOUBLE_EQ(layout("a,b", MTLineStyle::Text, font)->width(), 24 + 3 * mu());
    EXPECT_DOUBLE_EQ(layout("a,b", MTLineStyle::Script, font)->width(), 12);
    // A close after a large operator: nothing; an operator after an ordinary: thin, in every style.
    EXPECT_DOUBLE_EQ(layout("a\\sum", MTLineStyle::Script, font)->subDisplays().at(1)->position().x(), 5 + 3 * mu(10));
}

TEST(MathTypesetter, MathAlphabetsApplyToLettersAndDigits) {
    auto nucleus = [](const char *latex) {
        const auto atoms = MTTypesetter::preprocessMathList(MTMathListBuilder::buildFromString(QString::fromLatin1(latex))->finalized());
        return atoms.empty() ? QString() : atoms.front()->nucleus();
    };
    EXPECT_EQ(nucleus("\\mathbb{R}"), ch(0x211D));
    EXPECT_EQ(nucleus("\\mathbb{1}"), ch(0x1D7D9));
    EXPECT_EQ(nucleus("\\mathcal{B}"), ch(0x212C));
    EXPECT_EQ(nucleus("\\mathbf{x2}"), ch(0x1D431) + ch(0x1D7D0));
    EXPECT_EQ(nucleus("\\mathrm{x}"), u"x");
    EXPECT_EQ(nucleus("\\mathfrak{Z}"), ch(0x2128));
    EXPECT_EQ(nucleus("h\\Gamma 2"), ch(0x210E) + QStringLiteral(u"\u0393") + u'2');
    EXPECT_EQ(nucleus("\\bm{\\alpha}"), ch(0x1D736));
    // The caller's list is left as it was.
    auto list = MTMathListBuilder::buildFromString("xy")->finalized();
    MTTypesetter::preprocessMathList(list);
    EXPECT_EQ(list->atoms().size(), 2u);
    EXPECT_EQ(list->atoms()[0]->nucleus(), u"x");
}

TEST(MathTypesetter, InnerDelimitersCoverTheirContent) {
    auto font = fakeFont();
    auto glyphName = [&](const char *latex) {
        auto d = layout(QString::fromLatin1(latex), MTLineStyle::Text, font);
        auto inner = std::dynamic_pointer_cast<MTInnerDisplay>(d->subDisplays().at(0));
        auto g = inner ? std::dynamic_pointer_cast<MTGlyphDisplay>(inner->leftDelimiter()) : nullptr;
        return g ? font->getGlyphName(g->glyph()).value_or("?") : QStringLiteral("none");
    };
    // 20 pt of content centred on the axis wants max(20 x 0.901, 20 - 5) = 18.02 pt: more than the 18 pt glyph.
    EXPECT_EQ(glyphName("\\left( Q \\right)"), u"(.v1");
    // 19.9 pt wants 17.93 pt: the 18 pt glyph does.
    EXPECT_EQ(glyphName("\\left( p \\right)"), u"(");
    // Only a right boundary: no left delimiter display.
    auto d = layout("\\left. Q \\right)", MTLineStyle::Text, font);
    auto inner = std::dynamic_pointer_cast<MTInnerDisplay>(d->subDisplays().at(0));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->leftDelimiter(), nullptr);
    EXPECT_NE(inner->rightDelimiter(), nullptr);
}

TEST(MathTypesetter, AnAssemblyThatCannotReachTheSizeKeepsTheLargestVariant) {
    auto font = fakeFont();
    QString error;
    MTMathListDisplayPtr d;
    ASSERT_TRUE(PXObjCExceptionCatcher::runGuarded([&] { d = layout("\\Bigg[", MTLineStyle::Text, font); }, &error))
        << error.toStdString();
    auto g = std::dynamic_pointer_cast<MTGlyphDisplay>(d->subDisplays().at(0));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(font->getGlyphName(g->glyph()), u"[");
}

TEST(MathTypesetter, AccentsSitOnTheAccentBaseHeight) {
    auto font = fakeFont();
    auto accentHeight = [&](const char *latex) {
        auto d = layout(QString::fromLatin1(latex), MTLineStyle::Text, font);
        auto a = std::dynamic_pointer_cast<MTAccentDisplay>(d->subDisplays().at(0));
        return a ? a->accent()->position().y() : -1.0;
    };
    EXPECT_EQ(accentHeight("\\hat{a}"), 0);  // a is 8 pt tall, below the 9 pt accent base height
    EXPECT_DOUBLE_EQ(accentHeight("\\hat{b}"), 3);  // b is 12 pt tall
    // Empty accent character: the accentee alone.
    auto accent = std::make_shared<MTAccent>(QString());
    accent->innerList = MTMathListBuilder::buildFromString("a");
    auto d = MTTypesetter::createLineForMathList(MTMathList::mathListWithAtoms({accent}), font, MTLineStyle::Text);
    EXPECT_NE(std::dynamic_pointer_cast<MTMathListDisplay>(d->subDisplays().at(0)), nullptr);
}

TEST(MathTypesetter, TableRowsAndRules) {
    auto font = fakeFont();
    auto rowsOf = [&](const char *latex) {
        auto d = layout(QString::fromLatin1(latex), MTLineStyle::Text, font);
        return std::dynamic_pointer_cast<MTMathListDisplay>(d->subDisplays().at(0));
    };
    // Two small rows: baselines 1.2 F = 24 pt apart, the table centred on the 5 pt axis.
    auto m = rowsOf("\\begin{matrix}a\\\\a\\end{matrix}");
    ASSERT_EQ(m->subDisplays().size(), 2u);
    EXPECT_DOUBLE_EQ(m->subDisplays()[0]->position().y(), 13);
    EXPECT_DOUBLE_EQ(m->subDisplays()[1]->position().y(), -11);
    // interRowAdditionalSpacing 1 opens each row gap by 0.3 F.
    auto aligned = rowsOf("\\begin{gather}a\\\\a\\end{gather}");
    EXPECT_DOUBLE_EQ(aligned->subDisplays()[0]->position().y() - aligned->subDisplays()[1]->position().y(), 30);
    // A single row is centred on the axis.
    auto single = rowsOf("\\begin{matrix}a\\end{matrix}");
    const auto &row = single->subDisplays()[0];
    EXPECT_DOUBLE_EQ(row->position().y() + (row->ascent() - row->descent()) / 2, 5);
    // One rule at the left edge lies at t / 2 and widens the table by t + 0.2 G.
    auto ruled = rowsOf("\\begin{array}{|c}a\\end{array}");
    ASSERT_EQ(ruled->subDisplays().size(), 2u);
    auto cells = std::dynamic_pointer_cast<MTMathListDisplay>(ruled->subDisplays()[0]);
    EXPECT_DOUBLE_EQ(cells->subDisplays().at(0)->position().x(), 1 + 4);
    auto rule = std::dynamic_pointer_cast<MTRuleDisplay>(ruled->subDisplays()[1]);
    ASSERT_NE(rule, nullptr);
    EXPECT_DOUBLE_EQ(rule->segment()[0].x(), 0.5);
}
