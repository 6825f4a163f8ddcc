#include "mathengine/mtmathlistbuilder.h"
#include "support/qtprinters.h"
#include "treedump.h"

#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using pellix::mathengine::test::dump;

namespace {

QStringList corpus() {
    QFile f(QStringLiteral(MATHENGINE_FIXTURES "/roundtrip-corpus.txt"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList formulas;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) formulas << line;
    }
    return formulas;
}

}  // namespace

// Parse, write back, parse again: the same tree, and writing it again gives the same text.
TEST(MathRoundTrip, CorpusKeepsItsTrees) {
    const QStringList formulas = corpus();
    EXPECT_GE(formulas.size(), 300);
    for (const QString &latex : formulas) {
        MTError error;
        auto first = MTMathListBuilder::buildFromString(latex, &error);
        ASSERT_NE(first, nullptr) << latex.toStdString() << ": " << error.localizedDescription.toStdString();
        const QString written = MTMathListBuilder::mathListToString(first);
        auto second = MTMathListBuilder::buildFromString(written, &error);
        ASSERT_NE(second, nullptr) << latex.toStdString() << " wrote " << written.toStdString() << ": "
                                   << error.localizedDescription.toStdString();
        EXPECT_EQ(dump(second), dump(first)) << latex.toStdString() << " wrote " << written.toStdString();
        EXPECT_EQ(MTMathListBuilder::mathListToString(second), written) << latex.toStdString();
        EXPECT_EQ(dump(second->finalized()), dump(first->finalized())) << latex.toStdString();
    }
}

// What the writer cannot give back exactly; each still parses and typesets alike.
TEST(MathRoundTrip, KnownDeviations) {
    struct Case {
        const char16_t *latex;
        const char16_t *written;
        const char16_t *reparsed;
    };
    const Case cases[] = {
        // An empty base made for a script comes back as an empty group.
        {u"^2", u"{}^{2}", u"[Group([])^[Num\"2\"]]"},
        // A width with more than one decimal is written with one.
        {u"\\mkern1.23mu", u"\\mkern1.2mu", u"[Space(1.2)]"},
        // A bare table whose only row break ends the input has one row, which writes as no table at all.
        {u"a \\\\", u"a", u"[Var\"a\"]"},
        // Likewise a trailing empty cell, read only because a blank follows the ampersand.
        {u"a & ", u"a&", u"[Table(sp=0/1 al=0 {[Var\"a\"]})]"},
    };
    for (const auto &c : cases) {
        auto first = MTMathListBuilder::buildFromString(QString::fromUtf16(c.latex));
        ASSERT_NE(first, nullptr);
        const QString written = MTMathListBuilder::mathListToString(first);
        EXPECT_EQ(written, QString::fromUtf16(c.written));
        EXPECT_EQ(dump(MTMathListBuilder::buildFromString(written)), QString::fromUtf16(c.reparsed));
        EXPECT_NE(dump(first), QString::fromUtf16(c.reparsed));
    }
}
