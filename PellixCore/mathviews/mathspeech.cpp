/*
 * Turns a LaTeX formula into an English phrase that can be read aloud. The formula is normalised,
 * parsed into a list of math atoms and finalised; describeList and describeAtom then call each
 * other down the tree, passing a depth that ends the descent, and the pieces are joined with
 * single spaces. Word tables supply the names of symbols, Greek letters, large operators and
 * delimiters, and a character with no entry is spoken as itself. When parsing gives no words,
 * simple text replacement on the LaTeX takes over, so the answer is never empty.
 */
#include "mathspeech.h"

#include "mathtypesetter.h"

#include "mathengine/mtmathlistbuilder.h"

#include <QRegularExpression>
#include <QStringList>

namespace pellix::mathviews {

using namespace mathengine;

namespace {

// Counts calls, not levels of the formula: describeList and describeAtom each add one, so a nested
// list costs two. Starting from 0, lists at depths 0, 2, ... 38 are spoken, which is 20 levels,
// and anything deeper adds no words.
constexpr int kMaxDepth = 40;

// Lets the callers pad their words freely: an empty part between two spaces leaves no gap, and the
// ends are trimmed, so " a  over b " becomes "a over b".
QString collapse(const QString &text) {
    static const QRegularExpression spaces(QStringLiteral("[ \n\t]+"));
    return text.split(spaces, Qt::SkipEmptyParts).join(u' ');
}

// The words are read as Latin-1, so they must not hold characters outside it, while the symbols
// may be any UTF-16 string. If a symbol is listed twice, the later entry wins.
QHash<QString, QString> table(std::initializer_list<std::pair<const char16_t *, const char *>> pairs) {
    QHash<QString, QString> out;
    for (const auto &[symbol, words] : pairs) out.insert(QString::fromUtf16(symbol), QString::fromLatin1(words));
    return out;
}

// describeAtom compares the result with "limit" to choose its phrasing, so that word can't be
// changed here alone.
const QHash<QString, QString> &bigOperatorWords() {
    static const auto words = table({{u"∑", "sum"}, {u"∏", "product"}, {u"∫", "integral"}, {u"∬", "double integral"},
                                     {u"∭", "triple integral"}, {u"∮", "contour integral"}, {u"⋃", "union"},
                                     {u"⋂", "intersection"}, {u"lim", "limit"}});
    return words;
}

// Tells which operators speak their scripts as "from ... to ... of". The list is longer than
// bigOperatorWords: ⨁ or ⋀ gets this phrasing too, but its name stays the symbol itself.
bool hasLimitsWords(const QString &nucleus) {
    static const QStringList ops = {QString::fromUtf16(u"∑"), QString::fromUtf16(u"∏"), QString::fromUtf16(u"∫"), QString::fromUtf16(u"∬"), QString::fromUtf16(u"∭"), QString::fromUtf16(u"∮"), QString::fromUtf16(u"⋃"),
                                    QString::fromUtf16(u"⋂"), QString::fromUtf16(u"∐"), QString::fromUtf16(u"⨁"), QString::fromUtf16(u"⨂"), QString::fromUtf16(u"⋀"), QString::fromUtf16(u"⋁")};
    return ops.contains(nucleus);
}

// The side matters only for | and ‖, which look the same at both ends; other delimiters carry
// their side in the character. A null boundary, an empty nucleus and "." (no visible delimiter)
// give no words.
QString delimiterWords(const MTMathAtomPtr &boundary, bool left) {
    const QString n = boundary ? boundary->nucleus() : QString();
    if (n.isEmpty() || n == u".") return {};
    static const auto both = table({{u"(", "open parenthesis"}, {u")", "close parenthesis"}, {u"[", "open bracket"},
                                    {u"]", "close bracket"}, {u"{", "open brace"}, {u"}", "close brace"},
                                    {u"⟨", "open angle bracket"}, {u"〈", "open angle bracket"},
                                    {u"<", "open angle bracket"}, {u"⟩", "close angle bracket"},
                                    {u"〉", "close angle bracket"}, {u">", "close angle bracket"},
                                    {u"⌊", "floor of"}, {u"⌋", "end floor"}, {u"⌈", "ceiling of"},
                                    {u"⌉", "end ceiling"}});
    if (n == u"|") return left ? QStringLiteral("absolute value of") : QStringLiteral("end absolute value");
    if (n == u"‖") return left ? QStringLiteral("norm of") : QStringLiteral("end norm");
    return both.value(n, n);
}

// Each mark is accepted in several encodings, such as the plain, spacing and combining forms of
// the hat. An accent that matches none of them is dropped and only the base is spoken.
QString accentWords(const QString &accent, const QString &base) {
    const auto is = [&](std::initializer_list<char16_t> marks) {
        for (const char16_t m : marks)
            if (accent == QString(QChar(m))) return true;
        return false;
    };
    if (is({u'^', 0x02C6, 0x0302})) return base + QStringLiteral(" hat");
    if (is({0x2192, 0x20D7})) return QStringLiteral("vector ") + base;
    if (is({u'~', 0x02DC, 0x0303})) return base + QStringLiteral(" tilde");
    if (is({0x00AF, 0x0304, 0x203E})) return base + QStringLiteral(" bar");
    if (is({0x02D9, 0x0307})) return base + QStringLiteral(" dot");
    if (is({0x00A8, 0x0308})) return base + QStringLiteral(" double dot");
    return base;
}

// Decides whether a part can be spoken without an "end ..." marker, because a listener can't
// mistake where it stops. A null or empty list counts as simple, and a group is judged by what it
// holds.
bool isSimple(const MTMathListPtr &list) {
    if (!list) return true;
    const auto &atoms = list->atoms();
    if (atoms.size() == 1) {
        const auto &a = atoms.front();
        if (a->type() == MTMathAtomType::OrdGroup)
            return isSimple(std::static_pointer_cast<MTMathGroup>(a)->innerList);
        const auto t = a->type();
        return t != MTMathAtomType::Fraction && t != MTMathAtomType::Radical && t != MTMathAtomType::Inner &&
               t != MTMathAtomType::Table && !a->subScript() && !a->superScript();
    }
    // Several atoms are simple only as a plain signed number: "-12" passes, while "2x" or "a+b"
    // does not.
    for (const auto &a : atoms)
        if (a->type() != MTMathAtomType::Number && a->nucleus() != u"-" && a->nucleus() != u"−" && a->nucleus() != u".")
            return false;
    return true;
}

QString nucleusWords(const MTMathAtom &atom) {
    QString n = atom.nucleus();
    // Styled letters from the mathematical alphanumeric block lie outside the 16-bit range, hence
    // the walk over whole code points. One hit normalises the whole nucleus, so an italic alpha
    // becomes α and is then found in the Greek table.
    for (const char32_t c : n.toUcs4())
        if (c >= 0x1D400 && c <= 0x1D7FF) {
            n = n.normalized(QString::NormalizationForm_KC);
            break;
        }
    // Numbers and variables skip the symbol table, so a "." that is a Number atom stays "."
    // instead of becoming "point".
    if (atom.type() != MTMathAtomType::Number && atom.type() != MTMathAtomType::Variable) {
        if (const auto it = MathSpeech::symbolWords().constFind(n); it != MathSpeech::symbolWords().cend()) return *it;
    }
    return MathSpeech::greekWords().value(n, n);
}

QString describeAtom(const MTMathAtomPtr &atom, int depth);

// The subscript comes first, so x with subscript i and exponent 2 reads "x sub i squared".
QString scripts(const MTMathAtom &atom, int depth) {
    QString out;
    if (atom.subScript()) out += QStringLiteral(" sub ") + MathSpeech::describeList(atom.subScript(), depth + 1);
    if (atom.superScript()) {
        const QString p = MathSpeech::describeList(atom.superScript(), depth + 1);
        // The exponent is recognised by its spoken words, not its atoms. The words "prime" and
        // "minus" must therefore stay the same here and in symbolWords.
        if (p == u"2") out += QStringLiteral(" squared");
        else if (p == u"3") out += QStringLiteral(" cubed");
        else if (p == u"prime") out += QStringLiteral(" prime");
        else if (p == u"-1" || p == u"minus 1") out += QStringLiteral(" inverse");
        else {
            out += QStringLiteral(" to the power ") + p;
            // Marks where a compound exponent stops: x^{n+1} reads "x to the power n plus 1 end
            // power", while x^{-2} reads "x to the power minus 2".
            if (!isSimple(atom.superScript())) out += QStringLiteral(" end power");
        }
    }
    return out;
}

// A missing or unlisted environment is called a matrix. Two rows of two cells read "matrix with 2
// rows: row 1: a, b; row 2: c, d. end matrix".
QString describeTable(const MTMathTable &t, int depth) {
    const QString env = t.environment.value_or(QString());
    static const QStringList aligned = {QString::fromUtf16(u"aligned"), QString::fromUtf16(u"split"), QString::fromUtf16(u"eqalign"), QString::fromUtf16(u"displaylines"),
                                        QString::fromUtf16(u"gathered"), QString::fromUtf16(u"gather"), QString::fromUtf16(u"alignedat")};
    const QString kind = env == u"cases" ? QStringLiteral("cases")
                         : aligned.contains(env) ? QStringLiteral("aligned equations")
                                                 : QStringLiteral("matrix");
    QStringList rows;
    for (size_t i = 0; i < t.cells.size(); ++i) {
        QStringList cells;
        for (const auto &cell : t.cells[i]) cells << MathSpeech::describeList(cell, depth + 1);
        // The row number is filled in before the cells are appended, so a "%1" inside a cell is
        // not taken for a placeholder.
        rows << QStringLiteral("row %1: ").arg(i + 1) + cells.join(QStringLiteral(", "));
    }
    return kind + QStringLiteral(" with ") + QString::number(t.cells.size()) +
           (t.cells.size() == 1 ? QStringLiteral(" row: ") : QStringLiteral(" rows: ")) +
           rows.join(QStringLiteral("; ")) + QStringLiteral(". end ") + kind;
}

// Cases that break get their scripts added at the end; cases that return early either have spoken
// them already or say nothing at all. Null atoms and atoms past the depth limit give an empty
// string.
QString describeAtom(const MTMathAtomPtr &atom, int depth) {
    if (!atom || depth >= kMaxDepth) return {};
    const int inner = depth + 1;
    const auto list = [inner](const MTMathListPtr &l) { return MathSpeech::describeList(l, inner); };
    QString said;
    switch (atom->type()) {
    case MTMathAtomType::Fraction: {
        const auto &f = static_cast<const MTFraction &>(*atom);
        const QString n = list(f.numerator), d = list(f.denominator);
        // A fraction without a rule is read as a binomial, "n choose k". With a rule, 1/2 is "1
        // over 2", but (a+b)/2 written as a fraction is "the fraction a plus b over 2 end
        // fraction", which keeps the numerator's extent clear.
        if (!f.hasRule()) said = n + QStringLiteral(" choose ") + d;
        else if (isSimple(f.numerator) && isSimple(f.denominator)) said = n + QStringLiteral(" over ") + d;
        else said = QStringLiteral("the fraction ") + n + QStringLiteral(" over ") + d + QStringLiteral(" end fraction");
        break;
    }
    case MTMathAtomType::Radical: {
        const auto &r = static_cast<const MTRadical &>(*atom);
        QString lead = QStringLiteral("square root of");
        // An explicit index of 2 keeps "square root of", 3 becomes "cube root of", and 4 gives
        // "root of index 4 of".
        if (r.degree) {
            const QString e = list(r.degree);
            if (e == u"3") lead = QStringLiteral("cube root of");
            else if (e != u"2") lead = QStringLiteral("root of index ") + e + QStringLiteral(" of");
        }
        said = lead + u' ' + list(r.radicand);
        if (!isSimple(r.radicand)) said += QStringLiteral(" end root");
        break;
    }
    case MTMathAtomType::LargeOperator: {
        const QString n = atom->nucleus();
        const QString w = bigOperatorWords().value(n, n);
        const QString s = atom->subScript() ? list(atom->subScript()) : QString();
        const QString p = atom->superScript() ? list(atom->superScript()) : QString();
        // A sum with i=1 below and n above reads "sum from i equals 1 to n of".
        if (hasLimitsWords(n)) {
            said = w;
            if (atom->subScript()) said += QStringLiteral(" from ") + s;
            if (atom->superScript()) said += QStringLiteral(" to ") + p;
            said += QStringLiteral(" of");
        } else if (w == u"limit" && atom->subScript() && !atom->superScript()) {
            // The arrow is already spoken as "to", so x→0 below the limit gives "limit as x to 0".
            said = QStringLiteral("limit as ") + s;
        } else {
            said = w;
            if (atom->subScript()) said += QStringLiteral(" sub ") + s;
            if (atom->superScript()) said += QStringLiteral(" to the power ") + p;
        }
        // Returns past the common ending, since scripts() would speak the limits a second time.
        return said;
    }
    case MTMathAtomType::Inner: {
        const auto &in = static_cast<const MTInner &>(*atom);
        // A side without words leaves only extra spaces, which describeList collapses.
        said = delimiterWords(in.leftBoundary(), true) + u' ' + list(in.innerList) + u' ' +
               delimiterWords(in.rightBoundary(), false);
        break;
    }
    case MTMathAtomType::Accent:
        said = accentWords(atom->nucleus(), list(static_cast<const MTAccent &>(*atom).innerList));
        break;
    case MTMathAtomType::Overline: said = list(static_cast<const MTOverLine &>(*atom).innerList) + QStringLiteral(" bar"); break;
    case MTMathAtomType::Underline:
        said = list(static_cast<const MTUnderLine &>(*atom).innerList) + QStringLiteral(" underlined");
        break;
    case MTMathAtomType::Table: said = describeTable(static_cast<const MTMathTable &>(*atom), depth); break;
    case MTMathAtomType::Text: said = static_cast<const MTTextAtom &>(*atom).text(); break;
    case MTMathAtomType::Color:
    case MTMathAtomType::Colorbox:
    case MTMathAtomType::OrdGroup: said = list(static_cast<const MTInnerListAtom &>(*atom).innerList); break;
    case MTMathAtomType::Stack: {
        const auto &s = static_cast<const MTMathStack &>(*atom);
        said = list(s.innerList);
        if (s.over && s.over->list()) said += QStringLiteral(" with ") + list(s.over->list()) + QStringLiteral(" above");
        if (s.under && s.under->list()) said += QStringLiteral(" with ") + list(s.under->list()) + QStringLiteral(" below");
        break;
    }
    case MTMathAtomType::Box: {
        const auto &b = static_cast<const MTMathBox &>(*atom);
        // A box whose content is not drawn keeps that content silent, but scripts attached to the
        // box are still spoken.
        said = b.drawChild ? list(b.innerList) : QString();
        break;
    }
    case MTMathAtomType::Boundary:
    case MTMathAtomType::Space:
    case MTMathAtomType::Style: return {};
    default: said = nucleusWords(*atom); break;
    }
    // Passes depth, not inner: scripts() adds one itself, which puts scripts at the same depth as
    // the atom's other inner lists.
    return said + scripts(*atom, depth);
}

}  // namespace

// Looked up by the whole nucleus, for atoms other than numbers and variables. A "|" here is just
// "bar"; it becomes an absolute value only as a boundary of an Inner atom, through delimiterWords.
const QHash<QString, QString> &MathSpeech::symbolWords() {
    static const auto words = table({
        {u"+", "plus"}, {u"−", "minus"}, {u"-", "minus"}, {u"=", "equals"}, {u"<", "is less than"},
        {u">", "is greater than"}, {u"/", "slash"}, {u"(", "open parenthesis"}, {u")", "close parenthesis"},
        {u"[", "open bracket"}, {u"]", "close bracket"}, {u"{", "open brace"}, {u"}", "close brace"},
        {u":", "colon"}, {u"!", "factorial"}, {u"|", "bar"}, {u"′", "prime"}, {u"'", "prime"}, {u"×", "times"},
        {u"⋅", "times"}, {u"·", "times"}, {u"∗", "times"}, {u"*", "times"}, {u"÷", "divided by"},
        {u"±", "plus or minus"}, {u"∓", "minus or plus"}, {u"≠", "is not equal to"},
        {u"≤", "less than or equal to"}, {u"≥", "greater than or equal to"}, {u"≈", "approximately equal to"},
        {u"≡", "is equivalent to"}, {u"∼", "is similar to"}, {u"∝", "is proportional to"},
        {u"≪", "is much less than"}, {u"≫", "is much greater than"}, {u"∈", "in"}, {u"∉", "not in"},
        {u"⊂", "subset of"}, {u"⊃", "superset of"}, {u"⊆", "subset of or equal to"},
        {u"⊇", "superset of or equal to"}, {u"∪", "union"}, {u"∩", "intersection"}, {u"∅", "empty set"},
        {u"→", "to"}, {u"←", "from"}, {u"⇒", "implies"}, {u"⇐", "is implied by"}, {u"⇔", "if and only if"},
        {u"↔", "left right arrow"}, {u"↦", "maps to"}, {u"∞", "infinity"}, {u"∂", "partial"}, {u"∇", "nabla"},
        {u"∀", "for all"}, {u"∃", "there exists"}, {u"¬", "not"}, {u"∧", "and"}, {u"∨", "or"},
        {u"√", "square root"}, {u"∠", "angle"}, {u"⊥", "perpendicular to"}, {u"∥", "parallel to"},
        {u"…", "dot dot dot"}, {u"⋯", "dot dot dot"}, {u"ℏ", "h bar"}, {u"ℓ", "l"}, {u"∘", "composed with"},
        {u"†", "dagger"}, {u"∴", "therefore"}, {u"∵", "because"}, {u"∣", "divides"}, {u"⊢", "proves"},
        {u"⊨", "models"}, {u",", ","}, {u";", ";"}, {u".", "point"},
    });
    return words;
}

// Consulted last, for every kind of atom that reaches nucleusWords. Variant shapes share one word,
// so ε and ϵ sound alike, while capitals are told apart by "capital".
const QHash<QString, QString> &MathSpeech::greekWords() {
    static const auto words = table({
        {u"α", "alpha"}, {u"β", "beta"}, {u"γ", "gamma"}, {u"δ", "delta"}, {u"ε", "epsilon"}, {u"ϵ", "epsilon"},
        {u"ζ", "zeta"}, {u"η", "eta"}, {u"θ", "theta"}, {u"ϑ", "theta"}, {u"ι", "iota"}, {u"κ", "kappa"},
        {u"λ", "lambda"}, {u"μ", "mu"}, {u"ν", "nu"}, {u"ξ", "xi"}, {u"ο", "omicron"}, {u"π", "pi"},
        {u"ϖ", "pi"}, {u"ρ", "rho"}, {u"σ", "sigma"}, {u"ς", "sigma"}, {u"τ", "tau"}, {u"υ", "upsilon"},
        {u"φ", "phi"}, {u"ϕ", "phi"}, {u"χ", "chi"}, {u"ψ", "psi"}, {u"ω", "omega"}, {u"Γ", "capital gamma"},
        {u"Δ", "capital delta"}, {u"Θ", "capital theta"}, {u"Λ", "capital lambda"}, {u"Ξ", "capital xi"},
        {u"Π", "capital pi"}, {u"Σ", "capital sigma"}, {u"Υ", "capital upsilon"}, {u"Φ", "capital phi"},
        {u"Ψ", "capital psi"}, {u"Ω", "capital omega"},
    });
    return words;
}

QString MathSpeech::describeList(const MTMathListPtr &list, int depth) {
    if (!list || depth >= kMaxDepth) return {};
    QStringList parts;
    for (const auto &atom : list->atoms()) {
        const QString said = describeAtom(atom, depth + 1);
        // Atoms without words, such as spaces and style changes, are left out of the join.
        if (!said.isEmpty()) parts << said;
    }
    return collapse(parts.join(u' '));
}

// Both routes work on the normalised text.
QString MathSpeech::describe(const QString &latex) {
    const QString text = MathTypesetter::normalise(latex);
    if (MathTypesetter::isTypesettable(text)) {
        // A failed parse yields no value here, which leads to the fallback below.
        const auto said = withEngineExceptionGuard([&]() -> std::optional<QString> {
            const auto list = MTMathListBuilder::buildFromString(text);
            if (!list) return std::nullopt;
            // The finalised list, where neighbouring digits are one number.
            return collapse(describeList(list->finalized()));
        });
        // A formula can parse and still have nothing to say, for instance when it holds only
        // spacing; that also goes to the fallback.
        if (said && !said->isEmpty()) return *said;
    }
    return fallbackDescription(text);
}

// Knows no structure: \frac{a}{b} becomes "frac a b", and x^{2} becomes "x to the power 2".
QString MathSpeech::fallbackDescription(const QString &latex) {
    QString text = latex;
    static const std::pair<const char *, const char *> words[] = {
        {"^", " to the power "}, {"_", " sub "}, {"=", " equals "}, {"+", " plus "},
        {"\\", " "},             {"{", " "},     {"}", " "},        {"$", " "},
    };
    for (const auto &[from, to] : words) text.replace(QString::fromLatin1(from), QString::fromLatin1(to));
    // The cut to 240 UTF-16 units comes after the replacements and before the spaces are
    // collapsed, so it counts the added words and padding, and a long formula may stop in the
    // middle of a word.
    text = collapse(text.left(240));
    return text.isEmpty() ? QStringLiteral("formula") : text;
}

}  // namespace pellix::mathviews
