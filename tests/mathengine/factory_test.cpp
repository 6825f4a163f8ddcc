/*
 * Checks the factory that links LaTeX names to atoms, accents, delimiters, styles, tables and
 * stacks, in both directions where a reverse lookup exists. The built tables are compared with the
 * JSON data files, while the remaining tests compare nuclei, types or tree dumps with fixed
 * values. The factory is used through static functions with shared tables, so a symbol added by
 * one test stays visible to later ones. Table building reports a failure by returning null and
 * filling an optional error object.
 */
#include "mathengine/mtmathatomfactory.h"
#include "mathengine/mtmathlistbuilder.h"
#include "support/qtprinters.h"
#include "treedump.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using pellix::mathengine::test::dump;
using F = MTMathAtomFactory;

namespace {

QJsonObject dataFile(const char *name) {
    // MATHENGINE_DATA has to be defined by the build as a string literal, since it is joined to
    // the "/" at compile time.
    QFile f(QStringLiteral(MATHENGINE_DATA "/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    // If the file can't be opened, the object is empty, so the counts fail as well as the check
    // above.
    return QJsonDocument::fromJson(f.readAll()).object();
}

MTMathListPtr cells(const QString &latex) { return MTMathListBuilder::buildFromString(latex); }

MTTableRows rows(std::initializer_list<std::initializer_list<const char *>> r) {
    MTTableRows out;
    // Rows may differ in length; the factory's handling of short and long rows depends on that.
    for (const auto &row : r) {
        out.emplace_back();
        for (const char *c : row) out.back().push_back(cells(QString::fromLatin1(c)));
    }
    return out;
}

}  // namespace

TEST(MathFactory, TablesHaveTheirCountsAndMatchTheDataFiles) {
    // The counts are fixed numbers, so adding or removing an entry means changing them here too.
    EXPECT_EQ(F::supportedLatexSymbols().size(), 358);
    EXPECT_EQ(F::aliases().size(), 26);
    EXPECT_EQ(F::accents().size(), 12);
    EXPECT_EQ(F::delimiters().size(), 32);
    EXPECT_EQ(F::stackCommands().size(), 12);
    EXPECT_EQ(F::fontStyles().size(), 16);
    EXPECT_EQ(F::textStyles().size(), 6);

    // The built tables hold exactly what the data files list (JSON objects would drop a duplicate).
    qsizetype listed = 0;
    // The loop holds the array that toArray() returns by value, so the temporary object it came
    // from may go away.
    for (const auto &g : dataFile("symbols.json").value("groups").toArray()) {
        for (const auto &e : g.toObject().value("symbols").toArray()) {
            // Counting entries rather than names exposes a repeated name: it would raise this
            // count but not the size of a table keyed by name.
            ++listed;
            const QString name = e.toArray().at(0).toString();
            auto atom = F::atomForLatexSymbolName(name);
            ASSERT_NE(atom, nullptr) << name.toStdString();
            // An entry's second element may be something other than a string; then only the
            // existence of the symbol is checked.
            if (e.toArray().at(1).isString()) {
                EXPECT_EQ(atom->nucleus(), e.toArray().at(1).toString()) << name.toStdString();
            }
        }
    }
    EXPECT_EQ(listed, 358);
    const auto aliases = dataFile("aliases.json").value("aliases").toObject();
    EXPECT_EQ(aliases.size(), 26);
    for (auto it = aliases.begin(); it != aliases.end(); ++it) EXPECT_EQ(F::aliases().value(it.key()), it.value().toString());
    EXPECT_EQ(dataFile("accents.json").value("accents").toObject().size(), 12);
    EXPECT_EQ(dataFile("delimiters.json").value("delimiters").toObject().size(), 32);
    EXPECT_EQ(dataFile("stackcommands.json").value("stackCommands").toArray().size(), 12);
}

TEST(MathFactory, SymbolLookups) {
    // An alternative name leads to the same atom as the main one; the reverse lookup for this
    // character gives "leq".
    auto le = F::atomForLatexSymbolName("le");
    EXPECT_EQ(le->type(), MTMathAtomType::Relation);
    EXPECT_EQ(le->nucleus(), u"\u2264");
    EXPECT_EQ(F::atomForLatexSymbolName("to")->nucleus(), u"\u2192");
    auto vert = F::atomForLatexSymbolName("Vert");
    EXPECT_EQ(vert->type(), MTMathAtomType::Ordinary);
    EXPECT_EQ(vert->nucleus(), u"\u2016");
    EXPECT_EQ(F::atomForLatexSymbolName("nosuchsymbol"), nullptr);
    EXPECT_NE(F::atomForLatexSymbolName("prime"), nullptr);
    // A single space is a symbol name as well, for the command made of a backslash and a space.
    EXPECT_NE(F::atomForLatexSymbolName(" "), nullptr);
    EXPECT_EQ(atomAs<MTMathSpace>(F::atomForLatexSymbolName("qquad"))->space(), 36);
    EXPECT_EQ(atomAs<MTMathStyle>(F::atomForLatexSymbolName("scriptscriptstyle"))->style(), MTLineStyle::ScriptScript);
    EXPECT_TRUE(atomAs<MTLargeOperator>(F::atomForLatexSymbolName("sum"))->limits);
    EXPECT_FALSE(atomAs<MTLargeOperator>(F::atomForLatexSymbolName("int"))->limits);
    // U+1D715 lies beyond sixteen bits, so the nucleus is one character stored as two UTF-16
    // units.
    EXPECT_EQ(F::atomForLatexSymbolName("partial")->nucleus(), u"\U0001D715");

    // Lookups hand out fresh copies.
    auto a = F::atomForLatexSymbolName("alpha"), b = F::atomForLatexSymbolName("alpha");
    // Two lookups give two objects, so changing one atom can't spoil the symbol table or another
    // formula.
    EXPECT_NE(a, b);
    a->setNucleus("changed");
    EXPECT_EQ(b->nucleus(), u"\u03B1");
    EXPECT_EQ(F::atomForLatexSymbolName("alpha")->nucleus(), u"\u03B1");
}

TEST(MathFactory, SymbolNamesForAtoms) {
    // Finalizing has made this operator unary, as it opens the list, yet the reverse lookup must
    // still find its name.
    auto pm = MTMathListBuilder::buildFromString("\\pm x")->finalized()->atoms()[0];
    EXPECT_EQ(pm->type(), MTMathAtomType::UnaryOperator);
    EXPECT_EQ(F::latexSymbolNameForAtom(*pm), u"pm");
    // An atom without a nucleus has nothing to look up and so gets no name.
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Ordinary, "")), std::nullopt);
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Variable, "\u03B1")), u"alpha");
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Relation, "\u2264")), u"leq");
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Ordinary, "\u2016")), u"|");
    // The type is part of the key: U+2016 has a name as an ordinary atom but none as a relation.
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Relation, "\u2016")), std::nullopt);
    // Of two symbols for one atom the shorter name wins (△ is both "triangle" and, as a binary, "bigtriangleup").
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Ordinary, "\u25B3")), u"triangle");
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::BinaryOperator, "\u25B3")), u"bigtriangleup");

    // "hat" and "widehat" produce the same combining character, and the reverse lookup answers
    // with the shorter name.
    EXPECT_EQ(F::accentName(MTAccent("\u0302")), u"hat");
    EXPECT_EQ(F::accentName(MTAccent("\u0303")), u"tilde");
    // Delimiters also have several names; "langle" comes back as "<" and "Vert" as "||".
    EXPECT_EQ(F::delimiterNameForBoundaryAtom(*F::boundaryAtomForDelimiterName("langle")), u"<");
    EXPECT_EQ(F::delimiterNameForBoundaryAtom(*F::boundaryAtomForDelimiterName("Vert")), u"||");
    EXPECT_EQ(F::delimiterNameForBoundaryAtom(*F::boundaryAtomForDelimiterName("backslash")), u"\\");
    // An opening parenthesis of type Open isn't a boundary atom, so it has no delimiter name.
    EXPECT_EQ(F::delimiterNameForBoundaryAtom(MTMathAtom(MTMathAtomType::Open, "(")), std::nullopt);
    // The dot names the invisible delimiter: an atom with an empty nucleus, as distinct from null
    // for an unknown name.
    EXPECT_EQ(F::boundaryAtomForDelimiterName(".")->nucleus(), u"");
    EXPECT_EQ(F::boundaryAtomForDelimiterName("x"), nullptr);
    EXPECT_EQ(F::accentWithName("widehat")->nucleus(), u"\u0302");
    EXPECT_EQ(F::accentWithName("nohat"), nullptr);
}

TEST(MathFactory, AddedSymbolsKeepTheShortestName) {
    // The symbol stays in the factory for the rest of the process, so the count of 358 is checked
    // earlier, which GoogleTest's default order respects. "lequ" has four letters against three in
    // "leq", so it can be looked up but doesn't become the name given back.
    F::addLatexSymbol("lequ", std::make_shared<MTMathAtom>(MTMathAtomType::Relation, "\u2264"));
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Relation, "\u2264")), u"leq");
    EXPECT_EQ(F::atomForLatexSymbolName("lequ")->nucleus(), u"\u2264");
    // A shorter name takes over (a character of its own, so other tests keep their names).
    F::addLatexSymbol("leqslant", std::make_shared<MTMathAtom>(MTMathAtomType::Relation, "\u2A7D"));
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Relation, "\u2A7D")), u"leqslant");
    // Three letters beat the eight of "leqslant", so the name given back changes at once.
    F::addLatexSymbol("les", std::make_shared<MTMathAtom>(MTMathAtomType::Relation, "\u2A7D"));
    EXPECT_EQ(F::latexSymbolNameForAtom(MTMathAtom(MTMathAtomType::Relation, "\u2A7D")), u"les");
    EXPECT_TRUE(F::supportedLatexSymbolNames().contains("les"));
}

TEST(MathFactory, CharactersInMathMode) {
    struct Case {
        char16_t ch;
        const char16_t *atom;
    };
    // Some characters change on the way: the hyphen becomes the minus sign U+2212 and the colon
    // the ratio sign U+2236. The dot is a number, which lets decimals fuse with their digits.
    const Case cases[] = {
        {u'x', u"Var\"x\""},          {u'Q', u"Var\"Q\""},  {u'7', u"Num\"7\""},  {u'.', u"Num\".\""},
        {u':', u"Rel\"\u2236\""},     {u'-', u"Bin\"\u2212\""}, {u'!', u"Close\"!\""}, {u'?', u"Close\"?\""},
        {u'(', u"Open\"(\""},         {u']', u"Close\"]\""}, {u';', u"Punct\";\""}, {u'=', u"Rel\"=\""},
        {u'*', u"Bin\"*\""},          {u'"', u"Ord\"\"\""}, {u'`', u"Ord\"`\""},  {u'|', u"Ord\"|\""},
    };
    for (const auto &c : cases) EXPECT_EQ(pellix::mathengine::test::dumpAtom(F::atomForCharacter(c.ch)), QString::fromUtf16(c.atom));
    // Characters with a meaning of their own in LaTeX, the space, a letter outside ASCII and NUL
    // give no atom.
    for (char16_t ch : {u'\'', u' ', u'$', u'%', u'#', u'&', u'~', u'^', u'_', u'\\', u'{', u'}', u'\u00E9', u'\0'})
        EXPECT_EQ(F::atomForCharacter(ch), nullptr) << int(ch);
    // Characters without an atom are skipped and don't end the conversion, so the 1 after the
    // space still arrives.
    EXPECT_EQ(dump(F::mathListForCharacters("a+ 1'")), u"[Var\"a\" Bin\"+\" Num\"1\"]");
}

TEST(MathFactory, StyleNames) {
    EXPECT_EQ(F::fontStyleWithName("frak"), MTFontStyle::Fraktur);
    EXPECT_EQ(F::fontStyleWithName("bm"), MTFontStyle::BoldItalic);
    EXPECT_EQ(F::fontStyleWithName("nope"), std::nullopt);
    EXPECT_EQ(F::fontNameForStyle(MTFontStyle::Default), u"mathnormal");
    // A value without a name of its own gets the same answer as the default style, not an empty
    // string.
    EXPECT_EQ(F::fontNameForStyle(MTFontStyle(10)), u"mathnormal");
    EXPECT_EQ(F::fontNameForStyle(MTFontStyle::BoldItalic), u"bm");
    EXPECT_EQ(F::textStyleWithName("textrm"), MTTextStyle::Roman);
    EXPECT_EQ(F::textStyleWithName("textsf"), MTTextStyle::SansSerif);
    EXPECT_EQ(F::textStyleWithName("textup"), std::nullopt);
    EXPECT_EQ(F::commandNameForTextStyle(MTTextStyle::Typewriter), u"texttt");
}

TEST(MathFactory, PlaceholdersAndFractions) {
    EXPECT_EQ(dump(MTMathList::mathListWithAtoms({F::placeholderFraction(), F::placeholderRadical(),
                                                  F::placeholderSquareRoot(), F::times(), F::divide()})),
              u"[Frac([Ph\"\u25A1\"] [Ph\"\u25A1\"]) Rad(deg=[Ph\"\u25A1\"] [Ph\"\u25A1\"]) Rad([Ph\"\u25A1\"]) "
              u"Bin\"\u00D7\" Bin\"\u00F7\"]");
    // Each string is split into characters, so "x2" becomes a variable followed by a number.
    EXPECT_EQ(pellix::mathengine::test::dumpAtom(F::fractionWithNumeratorStr("1", "x2")),
              u"Frac([Num\"1\"] [Var\"x\" Num\"2\"])");
    EXPECT_FALSE(F::operatorWithName("foo", false)->limits);
}

TEST(MathFactory, TableEnvironments) {
    MTError error;
    // The parentheses live in an MTInner around the table, and the table itself reports the plain
    // "matrix" environment.
    EXPECT_EQ(pellix::mathengine::test::dumpAtom(F::tableWithEnvironment(QStringLiteral("pmatrix"),
                                                                          rows({{"a", "b"}, {"c", "d"}}), &error)),
              u"Inner(Bnd\"(\" [Table(env=matrix cs=1 sp=18/0 {[Var\"a\"] & [Var\"b\"] \\\\ [Var\"c\"] & [Var\"d\"]})] "
              u"Bnd\")\")");
    EXPECT_EQ(pellix::mathengine::test::dumpAtom(F::tableWithEnvironment(QStringLiteral("Vmatrix"), rows({{"a"}}), &error)),
              u"Inner(Bnd\"\u2016\" [Table(env=matrix cs=1 sp=18/0 {[Var\"a\"]})] Bnd\"\u2016\")");

    // "aligned" takes exactly two columns: three fail here and a single one fails for "split"
    // below.
    EXPECT_EQ(F::tableWithEnvironment(QStringLiteral("aligned"), rows({{"a", "b", "c"}}), &error), nullptr);
    EXPECT_EQ(error.code, 12u);
    EXPECT_EQ(error.domain, u"ParseError");
    EXPECT_EQ(error.localizedDescription, u"aligned environment can only have 2 columns");
    // The error pointer may be null; the failure is then visible only in the null result.
    EXPECT_EQ(F::tableWithEnvironment(QStringLiteral("split"), rows({{"a"}}), nullptr), nullptr);  // no error place

    EXPECT_EQ(F::tableWithEnvironment(QStringLiteral("bogus"), rows({{"a"}}), &error), nullptr);
    EXPECT_EQ(error.code, 8u);
    EXPECT_EQ(error.localizedDescription, u"Unknown environment: bogus");

    auto cases = atomAs<MTInner>(F::tableWithEnvironment(QStringLiteral("cases"), rows({{"1", "x"}}), &error));
    ASSERT_NE(cases, nullptr);
    // The right side is a boundary atom with an empty nucleus, not a null pointer, so code reading
    // its nucleus works on both sides.
    EXPECT_EQ(cases->rightBoundary()->nucleus(), u"");
    EXPECT_EQ(cases->leftBoundary()->nucleus(), u"{");

    // Short rows stay short; only the rows with a second cell get the spacing atom.
    auto eq = atomAs<MTMathTable>(F::tableWithEnvironment(QStringLiteral("eqalign"), rows({{"a", "=b"}, {"c"}}), &error));
    ASSERT_NE(eq, nullptr);
    // The column codes read right, then left, as 2 is Right and 0 is Left. The empty ordinary atom
    // before "=" makes the relation get its normal spacing at the start of a cell.
    EXPECT_EQ(pellix::mathengine::test::dumpAtom(eq),
              u"Table(env=eqalign sp=0/1 al=2,0 {[Var\"a\"] & [Ord Rel\"=\" Var\"b\"] \\\\ [Var\"c\"]})");
    // Without an environment name the table has no such atom and its columns are left aligned.
    EXPECT_EQ(pellix::mathengine::test::dumpAtom(F::tableWithEnvironment(std::nullopt, rows({{"a", "b"}, {"c"}}), &error)),
              u"Table(sp=0/1 al=0,0 {[Var\"a\"] & [Var\"b\"] \\\\ [Var\"c\"]})");
}

TEST(MathFactory, ArrayTables) {
    MTError error;
    const std::vector<MTColumnAlignment> two = {MTColumnAlignment::Left, MTColumnAlignment::Right};
    // Unlike the equation environments, an array pads a short row with empty cells up to the
    // declared columns. Null line counts become zeros, one more than the columns or rows: 3 for
    // two columns and 3 for two rows.
    EXPECT_EQ(pellix::mathengine::test::dumpAtom(
                  F::arrayTableWithAlignments(two, nullptr, nullptr, rows({{"a"}, {"b", "c"}}), &error)),
              u"Table(env=array cs=1 sp=18/0 al=0,2 v=0,0,0 h=0,0,0 {[Var\"a\"] & [] \\\\ [Var\"b\"] & [Var\"c\"]})");
    // A list longer than columns plus one is kept whole rather than cut to three entries.
    const std::vector<qint64> longer = {1, 0, 1, 5};
    EXPECT_EQ(pellix::mathengine::test::dumpAtom(F::arrayTableWithAlignments(two, &longer, nullptr, rows({{"a"}}), &error)),
              u"Table(env=array cs=1 sp=18/0 al=0,2 v=1,0,1,5 h=0,0 {[Var\"a\"] & []})");
    // Extra cells are an error, since only two columns were declared, and the message names both
    // numbers.
    EXPECT_EQ(F::arrayTableWithAlignments(two, nullptr, nullptr, rows({{"a", "b", "c"}}), &error), nullptr);
    EXPECT_EQ(error.code, 12u);
    EXPECT_EQ(error.localizedDescription, u"array row has 3 cells but column specification declares 2 columns");
}

TEST(MathFactory, StackCommands) {
    // The returned pointer shares ownership of the atom, so the atom outlives the temporary list
    // it was parsed into.
    auto stackOf = [](const char *latex) { return atomAs<MTMathStack>(cells(QString::fromLatin1(latex))->atoms().at(0)); };
    EXPECT_EQ(F::stackCommandForStack(*stackOf("\\overbrace{x}")), u"overbrace");
    EXPECT_EQ(F::stackCommandForStack(*stackOf("\\underleftrightarrow{x}")), u"underleftrightarrow");
    // The name is worked out from the finished stack: an over part on a relation reads "stackrel",
    // on a binary operator "stackbin", and otherwise "overset".
    EXPECT_EQ(F::stackCommandForStack(*stackOf("\\overset{a}{=}")), u"stackrel");
    EXPECT_EQ(F::stackCommandForStack(*stackOf("\\overset{a}{+}")), u"stackbin");
    EXPECT_EQ(F::stackCommandForStack(*stackOf("\\overset{a}{b}")), u"overset");
    // The under form has no such variants, so a relation as the base still gives "underset".
    EXPECT_EQ(F::stackCommandForStack(*stackOf("\\underset{a}{=}")), u"underset");
    auto both = stackOf("\\overset{a}{b}");
    both->under = MTMathStackConstruction::mathListWithList(cells("c"));
    // No single command describes a stack with parts on both sides, so there is no name to return.
    EXPECT_EQ(F::stackCommandForStack(*both), std::nullopt);
    MTMathStack ruled;
    ruled.over = MTMathStackConstruction::ruleWithThickness(0.5);
    EXPECT_EQ(F::stackCommandForStack(ruled), std::nullopt);

    // The over and under arrows share one construction; a stack made for a command carries its command's construction.
    EXPECT_EQ(F::stackCommandSpec("overrightarrow")->overConstruction(),
              F::stackCommandSpec("underrightarrow")->underConstruction());
    // These are pointers, so the test checks that the construction is shared and not merely equal.
    // Changing it through one stack would affect the others.
    EXPECT_EQ(F::stackAtomForCommand("overbrace")->over, F::stackCommandSpec("overbrace")->overConstruction());
    EXPECT_EQ(F::stackAtomForCommand("stackrel")->displayClass, MTMathAtomType::Relation);
    EXPECT_EQ(F::stackAtomForCommand("nostack"), nullptr);
    EXPECT_EQ(F::stackCommandSpec("underset")->argRoles(), (std::vector<quint64>{2, 0}));

    // A lone relation passes its class on to the stack built over it, while "a+b", with more than
    // one atom, and a plain variable count as ordinary.
    EXPECT_EQ(F::inheritedDisplayClassForBase(cells("\\le")), MTMathAtomType::Relation);
    EXPECT_EQ(F::inheritedDisplayClassForBase(cells("a+b")), MTMathAtomType::Ordinary);
    EXPECT_EQ(F::inheritedDisplayClassForBase(cells("x")), MTMathAtomType::Ordinary);
}
