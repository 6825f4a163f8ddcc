/*
 * Exercises the atom model: finalizing a list, fusing numbers, refusing wrong arguments, deep
 * copies, table growth and text output. Atoms are built through two small helpers or parsed from
 * LaTeX, and larger results are compared through a tree dump, so one string covers types, nuclei
 * and nested lists at once. Failures are compared as text too, since a helper turns a thrown
 * exception into its name and reason. Finalizing returns a new list, which is why some tests look
 * at both the source and the result.
 */
#include "mathengine/mtexception.h"
#include "mathengine/mtmathatom.h"
#include "mathengine/mtmathatomfactory.h"
#include "mathengine/mtmathlistbuilder.h"
#include "support/qtprinters.h"
#include "treedump.h"

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using pellix::mathengine::test::dump;

namespace {

// Goes through the factory function rather than a constructor, so the object returned may be of a
// class derived from MTMathAtom, depending on the type.
MTMathAtomPtr atom(MTMathAtomType type, const QString &nucleus = {}) {
    return MTMathAtom::atomWithType(type, nucleus);
}

MTMathListPtr list(std::initializer_list<MTMathAtomPtr> atoms) { return MTMathList::mathListWithAtoms(atoms); }

// The exception's name and reason, or "none".
template <class F>
QString raised(F &&f) {
    try {
        // An exception of another kind isn't caught here; it reaches GoogleTest, which reports the
        // test as failed.
        f();
    } catch (const MTException &e) {
        return e.name() + QStringLiteral(": ") + e.reason();
    }
    return QStringLiteral("none");
}

// Writes each atom as nucleus:location+length, so fused number 34 at position 8 reads "34:8+2".
QString ranges(const MTMathListPtr &l) {
    QStringList out;
    for (const auto &a : l->atoms())
        out << QStringLiteral("%1:%2+%3").arg(a->nucleus()).arg(a->indexRange().location).arg(a->indexRange().length);
    return out.join(u' ');
}

}  // namespace

TEST(MathAtoms, FinalizeFusesDigitsIntoOneNumber) {
    auto source = list({atom(MTMathAtomType::Number, "1"), atom(MTMathAtomType::Number, "2"),
                        atom(MTMathAtomType::Number, "3")});
    auto fin = source->finalized();
    ASSERT_EQ(fin->atoms().size(), 1u);
    const auto &n = fin->atoms()[0];
    EXPECT_EQ(n->nucleus(), u"123");
    // The fused atom covers the three source positions: it starts at 0 and has length 3.
    EXPECT_EQ(n->indexRange(), (MTRange{0, 3}));
    // The atoms that went into the number stay reachable, in their source order.
    ASSERT_EQ(n->fusedAtoms().size(), 3u);
    EXPECT_EQ(n->fusedAtoms()[0]->nucleus(), u"1");
    EXPECT_EQ(n->fusedAtoms()[2]->nucleus(), u"3");
    // The source is untouched, and a copy of a fused atom carries no fused atoms.
    EXPECT_EQ(source->atoms().size(), 3u);
    EXPECT_EQ(source->atoms()[0]->nucleus(), u"1");
    // Length 0 marks a range not yet assigned; finalizing wrote the ranges to the new atoms, not
    // to these.
    EXPECT_EQ(source->atoms()[0]->indexRange(), (MTRange{0, 0}));
    EXPECT_TRUE(n->copy()->fusedAtoms().empty());
}

// A binary operator stays binary only with an operand on both sides. It turns unary at the start
// of a list, after an operator, opening, punctuation, relation or other binary atom, and before a
// relation, closing or punctuation atom or the end. In "x++y" the first plus follows x and stays
// binary, while the second follows a binary operator and becomes unary.
TEST(MathAtoms, FinalizeTurnsBinaryOperatorsUnary) {
    struct Case {
        const char16_t *latex;
        const char16_t *finalized;
    };
    // A script ends a number: "1^2 3" stays two atoms, but "3 1^2" fuses to 31 with the
    // superscript, because there the script sits on the last digit. The rows with fractions,
    // radicals, tables, stacks and colours show that finalizing also reaches nested lists.
    const Case cases[] = {
        {u"-x", u"[Un\"\u2212\" Var\"x\"]"},
        {u"x+", u"[Var\"x\" Un\"+\"]"},
        {u"x+=", u"[Var\"x\" Un\"+\" Rel\"=\"]"},
        {u"x+)", u"[Var\"x\" Un\"+\" Close\")\"]"},
        {u"x+,", u"[Var\"x\" Un\"+\" Punct\",\"]"},
        {u"x+y", u"[Var\"x\" Bin\"+\" Var\"y\"]"},
        {u")+y", u"[Close\")\" Bin\"+\" Var\"y\"]"},
        {u"\\sum+x", u"[Op\"\u2211\"(limits) Un\"+\" Var\"x\"]"},
        {u"(+x", u"[Open\"(\" Un\"+\" Var\"x\"]"},
        {u",+x", u"[Punct\",\" Un\"+\" Var\"x\"]"},
        {u"=+x", u"[Rel\"=\" Un\"+\" Var\"x\"]"},
        {u"x++y", u"[Var\"x\" Bin\"+\" Un\"+\" Var\"y\"]"},
        {u"\\pm x", u"[Un\"\u00B1\" Var\"x\"]"},
        {u"12x34", u"[Num\"12\" Var\"x\" Num\"34\"]"},
        {u"xy", u"[Var\"x\" Var\"y\"]"},
        {u"1^2 3", u"[Num\"1\"^[Num\"2\"] Num\"3\"]"},
        {u"1_2 3", u"[Num\"1\"_[Num\"2\"] Num\"3\"]"},
        {u"3 1^2", u"[Num\"31\"^[Num\"2\"]]"},
        {u"x^{-1}", u"[Var\"x\"^[Un\"\u2212\" Num\"1\"]]"},
        {u"\\frac{-1}{2+}", u"[Frac([Un\"\u2212\" Num\"1\"] [Num\"2\" Un\"+\"])]"},
        {u"\\sqrt[-3]{-x}", u"[Rad(deg=[Un\"\u2212\" Num\"3\"] [Un\"\u2212\" Var\"x\"])]"},
        {u"\\begin{matrix} -1 & 22 \\end{matrix}",
         u"[Table(env=matrix cs=1 sp=18/0 {[Un\"\u2212\" Num\"1\"] & [Num\"22\"]})]"},
        {u"\\overset{-1}{=}", u"[Stack(over=[Un\"\u2212\" Num\"1\"] under=- class=7 [Rel\"=\"])]"},
        {u"\\color{#fff}{-12}", u"[Color(#fff [Un\"\u2212\" Num\"12\"])]"},
        // Spaces and style changes do not hide an operator from the unary rule.
        {u"a+\\,+b", u"[Var\"a\" Bin\"+\" Space(3) Un\"+\" Var\"b\"]"},
        {u"a+\\displaystyle=b", u"[Var\"a\" Un\"+\" Style(0) Rel\"=\" Var\"b\"]"},
        {u"a+\\quad", u"[Var\"a\" Un\"+\" Space(18)]"},
        {u"\\,+a", u"[Space(3) Un\"+\" Var\"a\"]"},
        {u"1\\,2", u"[Num\"1\" Space(3) Num\"2\"]"},
    };
    for (const auto &c : cases) {
        auto parsed = MTMathListBuilder::buildFromString(QString::fromUtf16(c.latex));
        // Stops the test on a parse failure, since the next statement dereferences the list.
        ASSERT_NE(parsed, nullptr) << QString::fromUtf16(c.latex).toStdString();
        EXPECT_EQ(dump(parsed->finalized()), QString::fromUtf16(c.finalized)) << QString::fromUtf16(c.latex).toStdString();
    }
}

TEST(MathAtoms, FinalizeAssignsIndexRanges) {
    auto preset = atom(MTMathAtomType::Variable, "a");
    // A range that already has a length survives finalizing, and numbering goes on from its end:
    // the next atom starts at 5 + 2 = 7.
    preset->setIndexRange({5, 2});
    auto withScript = atom(MTMathAtomType::Number, "1");
    // The superscript keeps this 1 from absorbing the 3 and 4 that follow; those two fuse into 34
    // with length 2.
    withScript->setSuperScript(list({atom(MTMathAtomType::Number, "2")}));
    auto fin = list({atom(MTMathAtomType::Variable, "x"), preset, withScript, atom(MTMathAtomType::Number, "3"),
                     atom(MTMathAtomType::Number, "4")})
                   ->finalized();
    EXPECT_EQ(ranges(fin), u"x:0+1 a:5+2 1:7+1 34:8+2");
}

TEST(MathAtoms, FuseChecksItsPreconditions) {
    auto a = atom(MTMathAtomType::Number, "1");
    // An empty script list still counts as a script; what matters is that one is set, not what it
    // holds.
    a->setSubScript(list({}));
    EXPECT_EQ(raised([&] { a->fuse(atom(MTMathAtomType::Number, "2")); }),
              u"InternalInconsistency: Cannot fuse into an atom which has a subscript: Number: 1_{}");
    // The type is compared as well, and the message describes both atoms, the receiver first.
    auto b = atom(MTMathAtomType::Number, "1");
    EXPECT_EQ(raised([&] { b->fuse(atom(MTMathAtomType::Variable, "x")); }),
              u"InternalInconsistency: Only atoms of the same type can be fused. Number: 1, Variable: x");
    // The absorbed atom's scripts move to the whole.
    auto c = atom(MTMathAtomType::Number, "4");
    c->setSuperScript(list({atom(MTMathAtomType::Variable, "n")}));
    // Fusing 4^n into 1 appends the digit and takes over the superscript, giving 14^n.
    b->fuse(c);
    EXPECT_EQ(b->stringValue(), u"14^{n}");
    // Now that b carries the moved superscript, it can't absorb anything more. A digit run
    // therefore has to be fused from left to right, with the scripted digit last.
    EXPECT_EQ(raised([&] { b->fuse(atom(MTMathAtomType::Number, "5")); }),
              u"InternalInconsistency: Cannot fuse into an atom which has a superscript: Number: 14^{n}");
}

TEST(MathAtoms, AtomWithTypeMakesTheTypesClass) {
    // A placeholder ignores the nucleus passed in and shows the white square.
    EXPECT_EQ(atom(MTMathAtomType::Placeholder, "x")->nucleus(), u"\u25A1");
    // The factory function has no parameter for limits and turns them on for a large operator,
    // even for "sin"; the constructor takes the flag explicitly.
    EXPECT_TRUE(atomAs<MTLargeOperator>(atom(MTMathAtomType::LargeOperator, "sin"))->limits);
    EXPECT_FALSE(MTLargeOperator("sin", false).limits);
    // For Style and Table the factory function returns an atom that isn't of the specialised
    // class, so the cast gives null although type() still reports the requested type. Code that
    // needs the table's own fields has to create an MTMathTable itself.
    EXPECT_EQ(atomAs<MTMathStyle>(atom(MTMathAtomType::Style)), nullptr);
    EXPECT_EQ(atomAs<MTMathTable>(atom(MTMathAtomType::Table)), nullptr);
    EXPECT_EQ(atom(MTMathAtomType::Table)->type(), MTMathAtomType::Table);
    EXPECT_NE(atomAs<MTMathGroup>(atom(MTMathAtomType::OrdGroup))->innerList, nullptr);
    EXPECT_EQ(atomAs<MTTextAtom>(atom(MTMathAtomType::Text, "hi"))->text(), u"hi");
    EXPECT_EQ(atomAs<MTMathSpace>(atom(MTMathAtomType::Space))->space(), 0);
    EXPECT_EQ(atomAs<MTMathStack>(atom(MTMathAtomType::Stack))->displayClass, MTMathAtomType::Ordinary);
    // These types keep their content in their own fields, so the nucleus argument is dropped.
    for (auto t : {MTMathAtomType::Fraction, MTMathAtomType::Radical, MTMathAtomType::Inner, MTMathAtomType::Underline,
                   MTMathAtomType::Overline, MTMathAtomType::Box, MTMathAtomType::Color, MTMathAtomType::Colorbox})
        EXPECT_EQ(atom(t, "ignored")->nucleus(), u"") << raw(t);
    // An accent does use its nucleus: it holds the combining character.
    EXPECT_EQ(atom(MTMathAtomType::Accent, "\u0302")->nucleus(), u"\u0302");
    // A value outside the enumeration falls back to the name of the ordinary type.
    EXPECT_EQ(typeToText(MTMathAtomType(77)), u"Ordinary");
    // A fraction whose parts were not set still prints, with empty braces in their place.
    EXPECT_EQ(atom(MTMathAtomType::Fraction)->description(), u"Fraction: \\frac{}{}");
}

TEST(MathAtoms, ScriptsBoundariesAndListsRefuseWrongUse) {
    auto table = std::make_shared<MTMathTable>();
    EXPECT_EQ(raised([&] { table->setSuperScript(list({})); }),
              u"Error: Superscripts not allowed for atom of type Table");
    EXPECT_EQ(raised([&] { std::make_shared<MTMathColor>()->setSubScript(list({})); }),
              u"Error: Subscripts not allowed for atom of type Color");
    // Clearing a script is allowed even on a type that refuses scripts, so the check applies to
    // non-null lists.
    EXPECT_EQ(raised([&] { table->setSuperScript(nullptr); }), u"none");
    EXPECT_EQ(raised([&] { atom(MTMathAtomType::LargeOperator, "lim")->setSubScript(list({})); }), u"none");

    auto inner = std::make_shared<MTInner>();
    EXPECT_EQ(raised([&] { inner->setLeftBoundary(atom(MTMathAtomType::Variable, "x")); }),
              u"Error: Left boundary must be of type kMTMathAtomBoundary");
    // The prefix alone is compared here, which leaves the wording for the right side open.
    EXPECT_TRUE(raised([&] { inner->setRightBoundary(atom(MTMathAtomType::Open, "(")); }).startsWith(u"Error: "));
    // The refused calls above threw before storing anything, so the atom has no left boundary.
    EXPECT_EQ(inner->leftBoundary(), nullptr);

    auto l = list({atom(MTMathAtomType::Variable, "x")});
    // Boundary atoms belong to the delimiters of an MTInner, so addAtom rejects them by type.
    EXPECT_EQ(raised([&] { l->addAtom(atom(MTMathAtomType::Boundary, "(")); }),
              u"Error: Cannot add atom of type Boundary in a mathlist");
    EXPECT_EQ(raised([&] { l->addAtom(nullptr); }), u"InternalInconsistency: Invalid parameter not satisfying: atom");
    EXPECT_TRUE(raised([&] { l->removeAtomAtIndex(3); }).startsWith(u"Range: "));
    EXPECT_TRUE(raised([&] { l->insertAtom(atom(MTMathAtomType::Variable, "y"), 5); }).startsWith(u"Range: "));
    // The list still has its one atom, which shows that a refused add, insert or remove leaves it
    // unchanged.
    EXPECT_EQ(l->atoms().size(), 1u);
    l->removeLastAtom();
    // The second call meets an empty list and does nothing, unlike removeAtomAtIndex, which throws
    // for a bad index.
    l->removeLastAtom();
    EXPECT_TRUE(l->atoms().empty());
    // The array form takes atoms as they are.
    EXPECT_EQ(MTMathList::mathListWithAtomsArray({atom(MTMathAtomType::Boundary, "(")})->atoms().size(), 1u);
}

TEST(MathAtoms, ConstructorsCheckTheirArguments) {
    EXPECT_EQ(raised([] { MTLargeDelimiter("(", MTMathAtomType::Variable, 1); }),
              u"InternalInconsistency: Large delimiter math class must be Ordinary, Open, Close, or Relation");
    // Sizes run from 1 to 4; this case tests the value just above the range, and the guard case
    // below tests 0, just below it.
    EXPECT_EQ(raised([] { MTLargeDelimiter("(", MTMathAtomType::Open, 5); }),
              u"InternalInconsistency: Large delimiter size must be in the range 1\u20264");
    // The cast makes a value past the last style, which the constructor refuses.
    EXPECT_EQ(raised([] { MTTextAtom("x", MTTextStyle(5)); }),
              u"InternalInconsistency: Invalid parameter not satisfying: style <= kMTTextStyleTypewriter");
    EXPECT_EQ(raised([] { MTMathStackConstruction::mathListWithList(nullptr); }),
              u"InternalInconsistency: Invalid parameter not satisfying: list");
    EXPECT_EQ(raised([] { std::make_shared<MTMathTable>()->setCell(nullptr, 0, 0); }),
              u"InternalInconsistency: Invalid parameter not satisfying: list");
    auto box = std::make_shared<MTMathBox>();
    // The field accepts the unknown value without a check; the exception comes only when the
    // command name is asked for.
    box->strikeStyle = MTStrikeStyle(9);
    EXPECT_EQ(raised([&] { box->latexCommand(); }), u"InternalInconsistency: Unknown MTStrikeStyle 9");
    // The guard turns every such exception into a failure with its reason.
    QString reason;
    // The return value tells success from failure, and the string receives the reason without the
    // exception's name.
    EXPECT_FALSE(PXObjCExceptionCatcher::runGuarded([] { MTLargeDelimiter("(", MTMathAtomType::Open, 0); }, &reason));
    EXPECT_EQ(reason, u"Large delimiter size must be in the range 1\u20264");
    EXPECT_TRUE(PXObjCExceptionCatcher::runGuarded([] {}, &reason));
    // Standard exceptions are turned into failures too, and the reason pointer may be null.
    EXPECT_FALSE(PXObjCExceptionCatcher::runGuarded([] { throw std::runtime_error("boom"); }, nullptr));
}

TEST(MathAtoms, CopiesAreDeep) {
    auto parsed = MTMathListBuilder::buildFromString(
        QStringLiteral("\\frac{a}{b}^2 \\sqrt[3]{x} \\left( y \\right) \\overset{!}{=} \\begin{matrix} p & q "
                       "\\end{matrix} \\color{#fff}{c} \\phantom{z} \\text{t}"));
    ASSERT_NE(parsed, nullptr);
    auto copy = parsed->copy();
    // The dump is a string taken before the copy is changed, so it serves as the fixed reference
    // for both comparisons below.
    const QString before = dump(parsed);
    EXPECT_EQ(dump(copy), before);
    // Changing every nested list of the copy leaves the source alone.
    std::function<void(const MTMathListPtr &)> scribble = [&](const MTMathListPtr &l) {
        // Scripts and the degree of a radical are optional, so a null list ends the recursion.
        if (!l) return;
        for (const auto &a : l->atoms()) {
            a->setNucleus(QStringLiteral("!"));
            scribble(a->superScript());
            if (auto f = atomAs<MTFraction>(a)) scribble(f->numerator), scribble(f->denominator);
            if (auto r = atomAs<MTRadical>(a)) scribble(r->radicand), scribble(r->degree);
            // Dereferencing the left boundary relies on the formula's \left(, which sets it.
            if (auto i = atomAs<MTInner>(a)) scribble(i->innerList), i->leftBoundary()->setNucleus("!");
            if (auto i = atomAs<MTInnerListAtom>(a)) scribble(i->innerList);
            // Relies on \overset having filled in over; a stack without an over part would need a
            // null check here.
            if (auto s = atomAs<MTMathStack>(a)) scribble(s->innerList), scribble(s->over->list());
            if (auto t = atomAs<MTMathTable>(a))
                for (auto &row : t->cells)
                    for (auto &cell : row) scribble(cell);
        }
    };
    scribble(copy);
    EXPECT_EQ(dump(parsed), before);
    // Proves that the scribbling took effect; without this, the equality above could pass with
    // nothing changed.
    EXPECT_NE(dump(copy), before);
}

TEST(MathAtoms, TablesGrowCellsAndAlignments) {
    MTMathTable table;
    EXPECT_EQ(table.cellStyle, MTLineStyle::Inherit);
    // Writing row 2, column 1 of an empty table creates rows 0 and 1 without cells and pads row 2
    // with an empty list at column 0. The padding is a real list, not null.
    table.setCell(MTMathList::mathListWithAtoms({atom(MTMathAtomType::Variable, "x")}), 2, 1);
    ASSERT_EQ(table.numRows(), 3);
    EXPECT_TRUE(table.cells[0].empty());
    EXPECT_TRUE(table.cells[1].empty());
    ASSERT_EQ(table.cells[2].size(), 2u);
    EXPECT_TRUE(table.cells[2][0]->atoms().empty());
    // The column count comes from the longest row, here row 2 with two cells.
    EXPECT_EQ(table.numColumns(), 2);

    // Setting column 3 fills columns 0 to 2 with the default, Center.
    table.setAlignment(MTColumnAlignment::Right, 3);
    ASSERT_EQ(table.alignments.size(), 4u);
    EXPECT_EQ(table.alignments[0], MTColumnAlignment::Center);
    EXPECT_EQ(table.alignments[3], MTColumnAlignment::Right);
    // Asking for column 7 returns the default without growing the vector; otherwise its size would
    // be 8, not 5, after the next call.
    EXPECT_EQ(table.getAlignmentForColumn(7), MTColumnAlignment::Center);
    table.setAlignment(MTColumnAlignment::Left, 4);
    EXPECT_EQ(table.alignments.size(), 5u);
}

TEST(MathAtoms, BoxCommandsFollowTheirFlags) {
    struct Case {
        bool w, h, d, draw;
        MTBoxHAlign align;
        MTStrikeStyle strike;
        const char *command;
    };
    using H = MTBoxHAlign;
    using S = MTStrikeStyle;
    // The strike is looked at first: "\\bcancel" results even with every flag off. Next comes a
    // drawn child without width, named by its alignment, then a drawn child with width, which
    // gives a smash; the bracket says whether depth or height is dropped. A box that keeps and
    // draws everything also ends at "\\smash[b]". With the child hidden, the command is a phantom.
    const Case cases[] = {
        {true, true, true, true, H::RLap, S::Rising, "\\cancel"}, {false, false, false, false, H::RLap, S::Falling, "\\bcancel"},
        {true, true, true, true, H::RLap, S::Cross, "\\xcancel"}, {true, true, true, true, H::RLap, S::Horizontal, "\\sout"},
        {false, true, true, true, H::LLap, S::None, "\\llap"},    {false, true, true, true, H::CLap, S::None, "\\clap"},
        {false, true, true, true, H::RLap, S::None, "\\rlap"},    {true, false, false, true, H::RLap, S::None, "\\smash"},
        {true, true, false, true, H::RLap, S::None, "\\smash[b]"}, {true, true, true, true, H::RLap, S::None, "\\smash[b]"},
        {true, false, true, true, H::RLap, S::None, "\\smash[t]"}, {true, true, true, false, H::RLap, S::None, "\\phantom"},
        {true, false, true, false, H::RLap, S::None, "\\hphantom"}, {false, true, true, false, H::RLap, S::None, "\\vphantom"},
    };
    for (const auto &c : cases) {
        // A new box for each row keeps flags of the previous row from leaking into this one.
        MTMathBox box;
        box.keepWidth = c.w, box.keepHeight = c.h, box.keepDepth = c.d, box.drawChild = c.draw;
        box.hAlign = c.align, box.strikeStyle = c.strike;
        EXPECT_EQ(box.latexCommand(), QString::fromLatin1(c.command));
    }
}

TEST(MathAtoms, DebugText) {
    auto parsed = MTMathListBuilder::buildFromString(QStringLiteral(
        "x^2_i \\frac{a}{b} {n \\choose k} \\sqrt[3]{y} \\left( z \\right] \\color{#f00}{c} \\colorbox{#0f0}{d} "
        "\\phantom{e} {f}^2"));
    ASSERT_NE(parsed, nullptr);
    // This text is for debugging: scripts print superscript first, and "\\choose" appears as an
    // atop form with its delimiters in brackets.
    EXPECT_EQ(parsed->stringValue(),
              u"x^{2}_{i}\\frac{a}{b}\\atop[(][)]{n}{k}\\sqrt[3]{y}\\inner[(]{z}[]]\\color{#f00}{c}\\colorbox{#0f0}{d}"
              u"\\phantom{e}{f}^{2}");
    EXPECT_EQ(parsed->atoms()[0]->description(), u"Variable: x^{2}_{i}");
}
