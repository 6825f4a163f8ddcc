/*
 * Builds atoms and tables from characters, LaTeX names and environment names, and finds the names
 * that atoms are written with. Symbols, aliases, accents, delimiters and stack commands are loaded
 * from constant arrays on first use and kept in function-local statics; only the symbol tables can
 * grow later, through addLatexSymbol. Symbols, accents, delimiters and stack commands also have
 * reverse tables, in which one rule picks the name when several share a value. An unknown name
 * gives null or nullopt, and the table builders can also report the reason through an MTError.
 */
#include "mtmathatomfactory.h"

#include "mtexception.h"
#include "mtfactorytables.h"

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTMathAtomFactory";

// A null pointer stands for an absent text and gives a null QString. Other input must end in a
// zero, since no length is passed on.
QString str(const char16_t *s) { return s ? QString::fromUtf16(s) : QString(); }

// Of two names for one value the shorter wins, then the smaller.
bool preferName(const QString &candidate, const QString &current) {
    // Length first and then content puts any two different names in a fixed order, so the winner
    // does not depend on the order in which a hash yields them. Of "le" and "leq" the shorter "le"
    // wins; of "ne" and "no" it is "ne".
    if (candidate.size() != current.size()) return candidate.size() < current.size();
    return candidate < current;
}

// Keeps one name for each key and replaces it only by a preferred one, so after all pairs have
// passed through, the best name is left.
void recordName(QHash<QString, QString> &table, const QString &key, const QString &name) {
    auto it = table.find(key);
    if (it == table.end() || preferName(name, *it)) table.insert(key, name);
}

// Both directions of the symbol lookup. The atoms in symbols are prototypes, from which
// atomForLatexSymbolName makes copies. The reverse map has the type as its second key, because one
// nucleus can occur with several types and then needs a name for each.
struct SymbolTables {
    QHash<QString, MTMathAtomPtr> symbols;
    // nucleus -> (type -> name)
    QHash<QString, QHash<quint64, QString>> textToLatexSymbolNames;

    // Atoms without a nucleus are left out, because they would all fall on the same empty key.
    // latexSymbolNameForAtom turns them away for its part, so the two stay in step.
    void recordSymbolName(const QString &name, const MTMathAtom &atom) {
        if (atom.nucleus().isEmpty()) return;
        auto &byType = textToLatexSymbolNames[atom.nucleus()];
        auto it = byType.find(raw(atom.type()));
        if (it == byType.end() || preferName(name, *it)) byType.insert(raw(atom.type()), name);
    }
};

// The first call fills the tables, and C++ makes that step thread-safe. Later writes by
// addLatexSymbol take no lock, so callers must keep them apart from lookups on other threads.
SymbolTables &symbolTables() {
    static SymbolTables t = [] {
        SymbolTables s;
        for (size_t i = 0; i < tables::kSymbolsCount; ++i) {
            const auto &e = tables::kSymbols[i];
            const auto type = MTMathAtomType(e.type);
            MTMathAtomPtr atom;
            // The type decides both the class to build and the column to read: limits for an
            // operator, value for the width of a space or the number of a style, where 2 becomes
            // Script. The nucleus column is not read for spaces and styles.
            if (type == MTMathAtomType::LargeOperator)
                atom = std::make_shared<MTLargeOperator>(str(e.nucleus), e.limits);
            else if (type == MTMathAtomType::Space)
                atom = std::make_shared<MTMathSpace>(e.value);
            else if (type == MTMathAtomType::Style)
                atom = std::make_shared<MTMathStyle>(MTLineStyle(quint32(e.value)));
            else
                atom = std::make_shared<MTMathAtom>(type, str(e.nucleus));
            // A name that is listed twice ends up with the later atom.
            s.symbols.insert(str(e.name), atom);
        }
        // Runs once the table is complete, so an atom that was replaced under its name leaves no
        // reverse entry behind.
        for (auto it = s.symbols.cbegin(); it != s.symbols.cend(); ++it) s.recordSymbolName(it.key(), **it);
        return s;
    }();
    return t;
}

// If a key occurs twice, the last value stays.
QHash<QString, QString> pairTable(const tables::PairEntry *entries, size_t count) {
    QHash<QString, QString> h;
    for (size_t i = 0; i < count; ++i) h.insert(str(entries[i].key), str(entries[i].value));
    return h;
}

// Swaps keys and values. Several names may share a value, and a plain insert would let the hash
// order decide which one survives; recordName makes the choice stable.
QHash<QString, QString> reversed(const QHash<QString, QString> &table) {
    QHash<QString, QString> r;
    for (auto it = table.cbegin(); it != table.cend(); ++it) recordName(r, it.value(), it.key());
    return r;
}

// Calls accents() instead of naming a global table, so the forward table is loaded first whatever
// is used first. delimValueToName works the same way.
const QHash<QString, QString> &accentValueToName() {
    static const auto t = reversed(MTMathAtomFactory::accents());
    return t;
}

const QHash<QString, QString> &delimValueToName() {
    static const auto t = reversed(MTMathAtomFactory::delimiters());
    return t;
}

// Joins the glyph above, the glyph below and the number of the class, so a Relation without any
// glyph gives "||7". A list or a rule leaves its part empty, just like an absent construction;
// callers must therefore sort those out before a lookup.
QString stackKey(const MTMathStackConstructionPtr &over, const MTMathStackConstructionPtr &under,
                 MTMathAtomType displayClass) {
    auto glyph = [](const MTMathStackConstructionPtr &c) {
        return c && c->kind() == MTMathStackConstructionKind::Extensible ? c->glyph() : QString();
    };
    return glyph(over) + u'|' + glyph(under) + u'|' + QString::number(raw(displayClass));
}

bool isMathList(const MTMathStackConstructionPtr &c) {
    return c && c->kind() == MTMathStackConstructionKind::MathList;
}

// Goes in front of the left-aligned cells of the alignment environments. In TeX an empty ordinary
// atom gives a leading relation or operator something to its left, so that it gets its normal
// spacing.
MTMathAtomPtr emptyOrdinary() { return std::make_shared<MTMathAtom>(MTMathAtomType::Ordinary, QString()); }

// A null error means that the caller does not want the reason; the null result still tells it of
// the failure.
void writeError(MTError *error, MTParseErrors code, const QString &message) {
    if (error) *error = MTError::parseError(code, message);
}

// Holds names to be looked up in delimiters(), not the characters to draw. Both are null for a
// matrix without delimiters.
struct MatrixDelims {
    const char16_t *left;
    const char16_t *right;
};

// vmatrix and Vmatrix differ only in case, as do bmatrix and Bmatrix, so the keys must be compared
// with case.
const QHash<QString, MatrixDelims> &matrixEnvs() {
    static const QHash<QString, MatrixDelims> t = {
        {QStringLiteral("matrix"), {nullptr, nullptr}}, {QStringLiteral("pmatrix"), {u"(", u")"}},
        {QStringLiteral("bmatrix"), {u"[", u"]"}},     {QStringLiteral("Bmatrix"), {u"{", u"}"}},
        {QStringLiteral("vmatrix"), {u"vert", u"vert"}}, {QStringLiteral("Vmatrix"), {u"Vert", u"Vert"}},
    };
    return t;
}

}  // namespace

// ---- symbols

MTMathAtomPtr MTMathAtomFactory::times() {
    return std::make_shared<MTMathAtom>(MTMathAtomType::BinaryOperator, QString::fromUtf16(MTSymbolMultiplication));
}

MTMathAtomPtr MTMathAtomFactory::divide() {
    return std::make_shared<MTMathAtom>(MTMathAtomType::BinaryOperator, QString::fromUtf16(MTSymbolDivision));
}

// Makes a new atom on each call, so the numerator and denominator of placeholderFraction get one
// each and can be edited apart.
MTMathAtomPtr MTMathAtomFactory::placeholder() {
    return std::make_shared<MTMathAtom>(MTMathAtomType::Placeholder, QString::fromUtf16(MTSymbolWhiteSquare));
}

std::shared_ptr<MTFraction> MTMathAtomFactory::placeholderFraction() {
    auto f = std::make_shared<MTFraction>(true);
    f->numerator = MTMathList::mathListWithAtoms({placeholder()});
    f->denominator = MTMathList::mathListWithAtoms({placeholder()});
    return f;
}

// Fills in the degree too; placeholderSquareRoot is the variant that leaves it out.
std::shared_ptr<MTRadical> MTMathAtomFactory::placeholderRadical() {
    auto r = std::make_shared<MTRadical>();
    r->degree = MTMathList::mathListWithAtoms({placeholder()});
    r->radicand = MTMathList::mathListWithAtoms({placeholder()});
    return r;
}

std::shared_ptr<MTRadical> MTMathAtomFactory::placeholderSquareRoot() {
    auto r = std::make_shared<MTRadical>();
    r->radicand = MTMathList::mathListWithAtoms({placeholder()});
    return r;
}

std::shared_ptr<MTLargeOperator> MTMathAtomFactory::operatorWithName(const QString &name, bool limits) {
    return std::make_shared<MTLargeOperator>(name, limits);
}

// Gives one character its math class. Null means there is no atom for it: the space, control and
// non-ASCII characters fail the range test, and characters with a role in LaTeX syntax are refused
// in the switch. Callers must test the result.
MTMathAtomPtr MTMathAtomFactory::atomForCharacter(char16_t ch) {
    if (ch < 0x21 || ch > 0x7E) return nullptr;
    // The inner braces matter: with round brackets the line would declare a function instead of a
    // string.
    const QString c(QChar{ch});
    auto make = [&](MTMathAtomType t, const QString &nucleus) { return std::make_shared<MTMathAtom>(t, nucleus); };
    switch (ch) {
    case u'$': case u'%': case u'#': case u'&': case u'\'': case u'~': case u'^': case u'_': case u'\\':
    case u'{': case u'}':
        return nullptr;
    case u'(': case u'[': return make(MTMathAtomType::Open, c);
    // The exclamation and question marks are classed with the closing brackets, as in TeX, so they
    // sit tight against what they follow.
    case u')': case u']': case u'!': case u'?': return make(MTMathAtomType::Close, c);
    case u',': case u';': return make(MTMathAtomType::Punctuation, c);
    case u'<': case u'=': case u'>': return make(MTMathAtomType::Relation, c);
    // The colon becomes the ratio sign and, below, the hyphen becomes the minus sign. Code that
    // compares the nucleus must expect U+2236 and U+2212, not the typed character.
    case u':': return make(MTMathAtomType::Relation, QStringLiteral(u"\u2236"));
    case u'-': return make(MTMathAtomType::BinaryOperator, QStringLiteral(u"\u2212"));
    case u'*': case u'+': return make(MTMathAtomType::BinaryOperator, c);
    // The bar is Ordinary because a single character does not tell whether it opens or closes.
    case u'@': case u'`': case u'"': case u'/': case u'|': return make(MTMathAtomType::Ordinary, c);
    default: break;
    }
    // The full stop counts as a Number, so 3.14 gives four atoms of one type.
    if (ch == u'.' || (ch >= u'0' && ch <= u'9')) return make(MTMathAtomType::Number, c);
    if ((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z')) return make(MTMathAtomType::Variable, c);
    // The cases above cover 0x21 to 0x7E completely, so this line is reached only if one of them
    // is taken out.
    MTRaiseInconsistency(QStringLiteral("Unknown ascii character %1. Should have been accounted for.").arg(c), kSource);
}

// Works on single UTF-16 units and drops those without an atom: "a b^2" gives the three atoms a, b
// and 2, and a character outside the basic plane loses both its halves.
MTMathListPtr MTMathAtomFactory::mathListForCharacters(const QString &chars) {
    auto list = MTMathList::make();
    for (QChar c : chars)
        if (auto atom = atomForCharacter(c.unicode())) list->addAtom(atom);
    return list;
}

MTMathAtomPtr MTMathAtomFactory::atomForLatexSymbolName(const QString &symbolName) {
    // An alias is resolved once and not followed further, so its target must itself be a symbol
    // name. If a name is both alias and symbol, the alias wins.
    const QString name = aliases().value(symbolName, symbolName);
    const auto &symbols = symbolTables().symbols;
    auto it = symbols.constFind(name);
    // Hands out a copy, because callers add scripts or change fields, and that must not reach the
    // shared prototype.
    return it == symbols.cend() ? nullptr : (*it)->copy();
}

// Looks for nucleus and type together. The same character under a different type counts as
// unknown, apart from the fallback for unary operators.
std::optional<QString> MTMathAtomFactory::latexSymbolNameForAtom(const MTMathAtom &atom) {
    if (atom.nucleus().isEmpty()) return std::nullopt;
    const auto &names = symbolTables().textToLatexSymbolNames;
    auto byType = names.constFind(atom.nucleus());
    if (byType == names.cend()) return std::nullopt;
    auto it = byType->constFind(raw(atom.type()));
    if (it != byType->cend()) return *it;
    // The same sign can be unary or binary depending on its place. If no name is recorded for the
    // unary form, the one of the binary form is used.
    if (atom.type() == MTMathAtomType::UnaryOperator) {
        it = byType->constFind(raw(MTMathAtomType::BinaryOperator));
        if (it != byType->cend()) return *it;
    }
    return std::nullopt;
}

// An existing name is redefined for lookups by name. In the other direction the new name must win
// by preferName: a longer name for a known nucleus and type does not change how that atom is
// written.
void MTMathAtomFactory::addLatexSymbol(const QString &name, const MTMathAtomPtr &atom) {
    MTRequire(!name.isEmpty(), "name", kSource);
    MTRequire(atom != nullptr, "atom", kSource);
    auto &t = symbolTables();
    // Stores a copy, so later changes to the caller's atom do not reach the table.
    t.symbols.insert(name, atom->copy());
    t.recordSymbolName(name, *atom);
}

// The names come in hash order, which is not sorted, and the keys of aliases() are not added.
QStringList MTMathAtomFactory::supportedLatexSymbolNames() { return symbolTables().symbols.keys(); }

// Exposes the prototypes themselves. Copy an atom before changing it, or later lookups will return
// the change.
const QHash<QString, MTMathAtomPtr> &MTMathAtomFactory::supportedLatexSymbols() { return symbolTables().symbols; }

const QHash<QString, QString> &MTMathAtomFactory::aliases() {
    static const auto t = pairTable(tables::kAliases, tables::kAliasesCount);
    return t;
}

// Maps a name to the text that becomes the nucleus of the MTAccent.
const QHash<QString, QString> &MTMathAtomFactory::accents() {
    static const auto t = pairTable(tables::kAccents, tables::kAccentsCount);
    return t;
}

// Maps a name to the text that becomes the nucleus of a Boundary atom.
const QHash<QString, QString> &MTMathAtomFactory::delimiters() {
    static const auto t = pairTable(tables::kDelimiters, tables::kDelimitersCount);
    return t;
}

// Several names lead to one style, for example rm and mathrm. fontNameForStyle settles which is
// used on the way back, so a new style needs an entry in both places.
const QHash<QString, MTFontStyle> &MTMathAtomFactory::fontStyles() {
    static const QHash<QString, MTFontStyle> t = {
        {QStringLiteral("mathnormal"), MTFontStyle::Default}, {QStringLiteral("rm"), MTFontStyle::Roman},
        {QStringLiteral("mathrm"), MTFontStyle::Roman},       {QStringLiteral("bf"), MTFontStyle::Bold},
        {QStringLiteral("mathbf"), MTFontStyle::Bold},        {QStringLiteral("cal"), MTFontStyle::Caligraphic},
        {QStringLiteral("mathcal"), MTFontStyle::Caligraphic}, {QStringLiteral("mathtt"), MTFontStyle::Typewriter},
        {QStringLiteral("mit"), MTFontStyle::Italic},         {QStringLiteral("mathit"), MTFontStyle::Italic},
        {QStringLiteral("mathsf"), MTFontStyle::SansSerif},   {QStringLiteral("frak"), MTFontStyle::Fraktur},
        {QStringLiteral("mathfrak"), MTFontStyle::Fraktur},   {QStringLiteral("mathbb"), MTFontStyle::Blackboard},
        {QStringLiteral("bm"), MTFontStyle::BoldItalic},      {QStringLiteral("mathbfit"), MTFontStyle::BoldItalic},
    };
    return t;
}

const QHash<QString, MTTextStyle> &MTMathAtomFactory::textStyles() {
    static const QHash<QString, MTTextStyle> t = {
        {QStringLiteral("text"), MTTextStyle::Roman},     {QStringLiteral("textbf"), MTTextStyle::Bold},
        {QStringLiteral("textit"), MTTextStyle::Italic},  {QStringLiteral("textrm"), MTTextStyle::Roman},
        {QStringLiteral("textsf"), MTTextStyle::SansSerif}, {QStringLiteral("texttt"), MTTextStyle::Typewriter},
    };
    return t;
}

// Turns each row into a shared spec. Rows with the same glyph share one construction, which
// outlives the local glyphs table because the specs hold it by shared_ptr.
const QHash<QString, MTMathStackCommandSpecPtr> &MTMathAtomFactory::stackCommands() {
    static const auto t = [] {
        QHash<QString, MTMathStackConstructionPtr> glyphs;  // one construction per glyph
        auto construction = [&](const char16_t *glyph) -> MTMathStackConstructionPtr {
            // A row without a glyph on this side gives a null construction, not one with an empty
            // glyph.
            if (!glyph) return nullptr;
            // operator[] adds a null entry on first sight of a glyph, and the next line fills it
            // through the reference.
            auto &c = glyphs[str(glyph)];
            if (!c) c = MTMathStackConstruction::extensibleWithGlyph(str(glyph));
            return c;
        };
        QHash<QString, MTMathStackCommandSpecPtr> h;
        for (size_t i = 0; i < tables::kStackCommandsCount; ++i) {
            const auto &e = tables::kStackCommands[i];
            h.insert(str(e.name), std::make_shared<MTMathStackCommandSpec>(
                                      construction(e.over), construction(e.under), MTMathAtomType(e.displayClass),
                                      std::vector<quint64>(e.argRoles, e.argRoles + e.argRoleCount),
                                      e.inheritsClass));
        }
        return h;
    }();
    return t;
}

// Commands with the same glyphs and class fall on one key, and the preferred name is kept.
// Argument roles and class inheritance are not in the key, so commands that differ only there
// cannot be told apart on the way back.
const QHash<QString, QString> &MTMathAtomFactory::stackCommandReverseTable() {
    static const auto t = [] {
        QHash<QString, QString> r;
        const auto &cmds = stackCommands();
        for (auto it = cmds.cbegin(); it != cmds.cend(); ++it)
            recordName(r, stackKey((*it)->overConstruction(), (*it)->underConstruction(), (*it)->displayClass()),
                       it.key());
        return r;
    }();
    return t;
}

// ---- accents, delimiters, styles

std::shared_ptr<MTAccent> MTMathAtomFactory::accentWithName(const QString &accentName) {
    auto it = accents().constFind(accentName);
    return it == accents().cend() ? nullptr : std::make_shared<MTAccent>(*it);
}

// Searches by nucleus alone. The name found may differ from the one the accent was made with, if
// several names share that nucleus.
std::optional<QString> MTMathAtomFactory::accentName(const MTAccent &accent) {
    auto it = accentValueToName().constFind(accent.nucleus());
    if (it == accentValueToName().cend()) return std::nullopt;
    return *it;
}

// The result is meant for the boundary setters of MTInner: the Boundary type allows no scripts and
// may not enter a list.
MTMathAtomPtr MTMathAtomFactory::boundaryAtomForDelimiterName(const QString &delimName) {
    auto it = delimiters().constFind(delimName);
    if (it == delimiters().cend()) return nullptr;
    return std::make_shared<MTMathAtom>(MTMathAtomType::Boundary, *it);
}

std::optional<QString> MTMathAtomFactory::delimiterNameForBoundaryAtom(const MTMathAtom &boundary) {
    // A bracket can also occur as an Open, Close or Ordinary atom with the same nucleus. Only a
    // Boundary atom counts as a delimiter here.
    if (boundary.type() != MTMathAtomType::Boundary) return std::nullopt;
    auto it = delimValueToName().constFind(boundary.nucleus());
    if (it == delimValueToName().cend()) return std::nullopt;
    return *it;
}

std::optional<MTFontStyle> MTMathAtomFactory::fontStyleWithName(const QString &fontName) {
    auto it = fontStyles().constFind(fontName);
    if (it == fontStyles().cend()) return std::nullopt;
    return *it;
}

// Picks one fixed name per style. Default has no case of its own and, like any unlisted value,
// gives mathnormal.
QString MTMathAtomFactory::fontNameForStyle(MTFontStyle fontStyle) {
    switch (fontStyle) {
    case MTFontStyle::Roman: return QStringLiteral("mathrm");
    case MTFontStyle::Bold: return QStringLiteral("mathbf");
    case MTFontStyle::Caligraphic: return QStringLiteral("mathcal");
    case MTFontStyle::Typewriter: return QStringLiteral("mathtt");
    case MTFontStyle::Italic: return QStringLiteral("mathit");
    case MTFontStyle::SansSerif: return QStringLiteral("mathsf");
    case MTFontStyle::Fraktur: return QStringLiteral("mathfrak");
    case MTFontStyle::Blackboard: return QStringLiteral("mathbb");
    case MTFontStyle::BoldItalic: return QStringLiteral("bm");
    default: return QStringLiteral("mathnormal");
    }
}

std::optional<MTTextStyle> MTMathAtomFactory::textStyleWithName(const QString &name) {
    auto it = textStyles().constFind(name);
    if (it == textStyles().cend()) return std::nullopt;
    return *it;
}

// Roman gives text even if the atom was read as textrm. The switch has no default label, so a
// number outside the enum falls through to the raise at the end.
QString MTMathAtomFactory::commandNameForTextStyle(MTTextStyle style) {
    switch (style) {
    case MTTextStyle::Roman: return QStringLiteral("text");
    case MTTextStyle::Bold: return QStringLiteral("textbf");
    case MTTextStyle::Italic: return QStringLiteral("textit");
    case MTTextStyle::SansSerif: return QStringLiteral("textsf");
    case MTTextStyle::Typewriter: return QStringLiteral("texttt");
    }
    MTRaiseInconsistency(QStringLiteral("Unknown MTTextStyle %1").arg(raw(style)), kSource);
}

// ---- fractions

std::shared_ptr<MTFraction> MTMathAtomFactory::fractionWithNumerator(const MTMathListPtr &num,
                                                                      const MTMathListPtr &denom) {
    auto f = std::make_shared<MTFraction>(true);
    // Stores the given pointers, so the fraction shares both lists with the caller. Pass copies if
    // the originals will be edited further.
    f->numerator = num;
    f->denominator = denom;
    return f;
}

std::shared_ptr<MTFraction> MTMathAtomFactory::fractionWithNumeratorStr(const QString &numStr,
                                                                         const QString &denomStr) {
    return fractionWithNumerator(mathListForCharacters(numStr), mathListForCharacters(denomStr));
}

// ---- tables

MTMathAtomPtr MTMathAtomFactory::tableWithEnvironment(const std::optional<QString> &env, const MTTableRows &rows,
                                                      MTError *error) {
    // The cells go in before anything else, because numColumns() and the column checks below
    // depend on them. A branch that fails returns null, and this table is released with it.
    auto table = std::make_shared<MTMathTable>(env);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j) table->setCell(rows[i][j], qint64(i), qint64(j));

    // Without an environment name, any number of columns is accepted and each is set flush left.
    if (!env) {
        table->interRowAdditionalSpacing = 1;
        table->interColumnSpacing = 0;
        for (qint64 j = 0; j < table->numColumns(); ++j) table->setAlignment(MTColumnAlignment::Left, j);
        return table;
    }
    const QString &name = *env;
    if (auto m = matrixEnvs().constFind(name); m != matrixEnvs().cend()) {
        // The delimiters will sit in the surrounding MTInner, so the table itself takes the name
        // of the kind without delimiters.
        table->environment = QStringLiteral("matrix");
        table->interRowAdditionalSpacing = 0;
        table->interColumnSpacing = 18;
        table->cellStyle = MTLineStyle::Text;
        // A plain matrix is returned as the bare table. The other five kinds are wrapped in an
        // MTInner whose only atom is the table, so a caller must not count on getting an
        // MTMathTable back.
        if (!m->left) return table;
        auto inner = std::make_shared<MTInner>();
        inner->setLeftBoundary(boundaryAtomForDelimiterName(str(m->left)));
        inner->setRightBoundary(boundaryAtomForDelimiterName(str(m->right)));
        inner->innerList = MTMathList::mathListWithAtoms({table});
        return inner;
    }
    const qint64 columns = table->numColumns();
    if (name == u"eqalign" || name == u"split" || name == u"aligned") {
        if (columns != 2) {
            writeError(error, MTParseErrors::InvalidNumColumns,
                       QStringLiteral("%1 environment can only have 2 columns").arg(name));
            return nullptr;
        }
        auto spacer = emptyOrdinary();
        // A row may be shorter than the table, such as a last row with one cell; the size test
        // keeps row[1] within bounds.
        for (auto &row : table->cells)
            if (row.size() >= 2) row[1]->insertAtom(spacer, 0);
        table->interRowAdditionalSpacing = 1;
        table->interColumnSpacing = 0;
        // Right then left makes the two columns meet at the alignment point, with no spacing
        // between them.
        table->setAlignment(MTColumnAlignment::Right, 0);
        table->setAlignment(MTColumnAlignment::Left, 1);
        return table;
    }
    if (name == u"displaylines" || name == u"gather" || name == u"gathered") {
        if (columns != 1) {
            writeError(error, MTParseErrors::InvalidNumColumns,
                       QStringLiteral("%1 environment can only have 1 column").arg(name));
            return nullptr;
        }
        table->interRowAdditionalSpacing = 1;
        table->interColumnSpacing = 0;
        table->setAlignment(MTColumnAlignment::Center, 0);
        return table;
    }
    if (name == u"eqnarray") {
        if (columns != 3) {
            writeError(error, MTParseErrors::InvalidNumColumns, QStringLiteral("eqnarray environment can only have 3 columns"));
            return nullptr;
        }
        table->interRowAdditionalSpacing = 1;
        table->interColumnSpacing = 18;
        // The relation has a centred column of its own here, so no spacer is inserted as in the
        // two-column environments.
        table->setAlignment(MTColumnAlignment::Right, 0);
        table->setAlignment(MTColumnAlignment::Center, 1);
        table->setAlignment(MTColumnAlignment::Left, 2);
        return table;
    }
    if (name == u"cases") {
        if (columns != 2) {
            writeError(error, MTParseErrors::InvalidNumColumns, QStringLiteral("cases environment can only have 2 columns"));
            return nullptr;
        }
        table->interRowAdditionalSpacing = 0;
        table->interColumnSpacing = 18;
        table->setAlignment(MTColumnAlignment::Left, 0);
        table->setAlignment(MTColumnAlignment::Left, 1);
        table->cellStyle = MTLineStyle::Text;
        auto inner = std::make_shared<MTInner>();
        inner->setLeftBoundary(boundaryAtomForDelimiterName(QStringLiteral("{")));
        // The full stop is TeX's null delimiter: the pair is complete, but nothing is drawn on the
        // right.
        inner->setRightBoundary(boundaryAtomForDelimiterName(QStringLiteral(".")));
        // The comma is a command name here, LaTeX's thin space, and sets the table off from the
        // brace.
        inner->innerList = MTMathList::mathListWithAtoms({atomForLatexSymbolName(QStringLiteral(",")), table});
        return inner;
    }
    // Accepts any number of columns and sets no alignment, like the matrix kinds above.
    if (name == u"smallmatrix") {
        table->interRowAdditionalSpacing = 0;
        table->interColumnSpacing = 5;
        table->cellStyle = MTLineStyle::Script;
        return table;
    }
    if (name == u"alignedat") {
        auto spacer = emptyOrdinary();
        // Every second column starts with the spacer: with four columns these are 1 and 3, counted
        // from 0. They are the same ones that are set flush left below, giving right, left, right,
        // left.
        for (auto &row : table->cells)
            for (size_t j = 1; j < row.size(); j += 2) row[j]->insertAtom(spacer, 0);
        table->interRowAdditionalSpacing = 1;
        table->interColumnSpacing = 0;
        for (qint64 j = 0; j < columns; ++j)
            table->setAlignment(j % 2 == 0 ? MTColumnAlignment::Right : MTColumnAlignment::Left, j);
        return table;
    }
    writeError(error, MTParseErrors::InvalidEnv, QStringLiteral("Unknown environment: %1").arg(name));
    return nullptr;
}

MTMathAtomPtr MTMathAtomFactory::arrayTableWithAlignments(const std::vector<MTColumnAlignment> &alignments,
                                                          const std::vector<qint64> *verticalLines,
                                                          const std::vector<qint64> *horizontalLines,
                                                          const MTTableRows &rows, MTError *error) {
    const qint64 n = qint64(alignments.size());
    auto table = std::make_shared<MTMathTable>(QStringLiteral("array"));
    for (size_t i = 0; i < rows.size(); ++i) {
        const qint64 cells = qint64(rows[i].size());
        // The column specification is the upper limit. The first row that exceeds it ends the
        // build, while shorter rows are filled up.
        if (cells > n) {
            writeError(error, MTParseErrors::InvalidNumColumns,
                       QStringLiteral("array row has %1 cells but column specification declares %2 columns")
                           .arg(cells)
                           .arg(n));
            return nullptr;
        }
        for (qint64 j = 0; j < cells; ++j) table->setCell(rows[i][size_t(j)], qint64(i), j);
        // Setting the last column brings a short row to full width: with n = 3 and one cell,
        // column 2 receives an empty list. An empty row gets a cell in this way too, so it still
        // counts as a row.
        if (cells < n) table->setCell(MTMathList::make(), qint64(i), n - 1);
    }
    for (qint64 i = 0; i < n; ++i) table->setAlignment(alignments[size_t(i)], i);
    // Lines belong to column edges, hence n + 1 entries: three columns have four edges. A null or
    // short list is filled up with 0, and a longer one is kept as it is.
    std::vector<qint64> v = verticalLines ? *verticalLines : std::vector<qint64>{};
    while (qint64(v.size()) < n + 1) v.push_back(0);
    // Must come after the cells are set, since numRows() is read here. Two rows give three
    // entries.
    std::vector<qint64> h = horizontalLines ? *horizontalLines : std::vector<qint64>{};
    while (qint64(h.size()) < table->numRows() + 1) h.push_back(0);
    table->verticalLines = std::move(v);
    table->horizontalLines = std::move(h);
    table->interRowAdditionalSpacing = 0;
    table->interColumnSpacing = 18;
    table->cellStyle = MTLineStyle::Text;
    return table;
}

// ---- stacks

MTMathStackCommandSpecPtr MTMathAtomFactory::stackCommandSpec(const QString &name) {
    // value() returns a null pointer for an unknown name and, unlike operator[], adds no entry.
    return stackCommands().value(name);
}

std::shared_ptr<MTMathStack> MTMathAtomFactory::stackAtomForCommand(const QString &name) {
    auto spec = stackCommandSpec(name);
    if (!spec) return nullptr;
    auto stack = std::make_shared<MTMathStack>();
    // Both constructions are shared with the command table, not copied. The caller still has to
    // set innerList, and to replace displayClass where the command takes its class from the base.
    stack->over = spec->overConstruction();
    stack->under = spec->underConstruction();
    stack->displayClass = spec->displayClass();
    return stack;
}

// Only a base of exactly one atom passes on its class: "=" alone gives Relation, while "=x" gives
// Ordinary. So do a null or empty base and a single atom of another type.
MTMathAtomType MTMathAtomFactory::inheritedDisplayClassForBase(const MTMathListPtr &base) {
    if (base && base->atoms().size() == 1) {
        const auto t = base->atoms().front()->type();
        if (t == MTMathAtomType::BinaryOperator || t == MTMathAtomType::Relation) return t;
    }
    return MTMathAtomType::Ordinary;
}

// Tries constructions that hold lists first, since they have fixed command names, and then looks
// up the glyphs. nullopt means that no single command describes the stack.
std::optional<QString> MTMathAtomFactory::stackCommandForStack(const MTMathStack &stack) {
    const bool overList = isMathList(stack.over), underList = isMathList(stack.under);
    if (overList && underList) return std::nullopt;
    if (underList) return QStringLiteral("underset");
    if (overList) {
        // The three commands all put a list above the base and differ only in the class of the
        // result.
        if (stack.displayClass == MTMathAtomType::Relation) return QStringLiteral("stackrel");
        if (stack.displayClass == MTMathAtomType::BinaryOperator) return QStringLiteral("stackbin");
        return QStringLiteral("overset");
    }
    // Rules must be turned away here: stackKey writes them as an empty part, so a stack with a
    // rule would otherwise match a command that has nothing on that side.
    if ((stack.over && stack.over->kind() != MTMathStackConstructionKind::Extensible) ||
        (stack.under && stack.under->kind() != MTMathStackConstructionKind::Extensible))
        return std::nullopt;
    auto it = stackCommandReverseTable().constFind(stackKey(stack.over, stack.under, stack.displayClass));
    if (it == stackCommandReverseTable().cend()) return std::nullopt;
    return *it;
}

}  // namespace pellix::mathengine
