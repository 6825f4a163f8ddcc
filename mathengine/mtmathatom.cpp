/*
 * Implements the tree of a formula: lists of atoms, where an atom may hold scripts and further
 * lists. Two operations run through the whole tree. copy() duplicates an atom with the lists below
 * it, and finalized() makes such a copy, finalizes its scripts and inner lists, fuses neighbouring
 * digits and decides which binary operators are really unary. Subclasses take part by overriding
 * copy() and, where they hold more than one list, finalizeInner(). stringValue() writes the tree
 * back as LaTeX-like text, and invalid arguments are reported by raising.
 */
#include "mtmathatom.h"

#include "mtexception.h"
#include "mtmathlistbuilder.h"

#include <QStringList>

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTMathAtom";

// A missing list prints as nothing, so a fraction without a numerator still shows its empty
// braces.
QString listString(const MTMathListPtr &list) { return list ? list->stringValue() : QString(); }

// size is the count of valid indexes, so the message ends at size - 1. For a list of 3, removal
// reports [0 .. 2] and insertion, which passes 4 because the end is a valid place, reports [0 ..
// 3]. Callers use the index right after this call, so they rely on MTRaise not returning.
void raiseRange(qsizetype index, qsizetype size) {
    MTRaise(QStringLiteral("Range"), QStringLiteral("index %1 beyond bounds [0 .. %2]").arg(index).arg(size - 1),
            QString::fromLatin1(kSource));
}
}  // namespace

QString typeToText(MTMathAtomType type) {
    switch (type) {
    case MTMathAtomType::Ordinary: return QStringLiteral("Ordinary");
    case MTMathAtomType::Number: return QStringLiteral("Number");
    case MTMathAtomType::Variable: return QStringLiteral("Variable");
    case MTMathAtomType::LargeOperator: return QStringLiteral("Large Operator");
    case MTMathAtomType::BinaryOperator: return QStringLiteral("Binary Operator");
    case MTMathAtomType::UnaryOperator: return QStringLiteral("Unary Operator");
    case MTMathAtomType::Relation: return QStringLiteral("Relation");
    case MTMathAtomType::Open: return QStringLiteral("Open");
    case MTMathAtomType::Close: return QStringLiteral("Close");
    case MTMathAtomType::Fraction: return QStringLiteral("Fraction");
    case MTMathAtomType::Radical: return QStringLiteral("Radical");
    case MTMathAtomType::Punctuation: return QStringLiteral("Punctuation");
    case MTMathAtomType::Placeholder: return QStringLiteral("Placeholder");
    case MTMathAtomType::Inner: return QStringLiteral("Inner");
    case MTMathAtomType::Underline: return QStringLiteral("Underline");
    case MTMathAtomType::Overline: return QStringLiteral("Overline");
    case MTMathAtomType::Accent: return QStringLiteral("Accent");
    case MTMathAtomType::Stack: return QStringLiteral("Stack");
    case MTMathAtomType::Text: return QStringLiteral("Text");
    case MTMathAtomType::Box: return QStringLiteral("Box");
    case MTMathAtomType::OrdGroup: return QStringLiteral("Ord Group");
    case MTMathAtomType::Boundary: return QStringLiteral("Boundary");
    case MTMathAtomType::Space: return QStringLiteral("Space");
    case MTMathAtomType::Style: return QStringLiteral("Style");
    case MTMathAtomType::Color: return QStringLiteral("Color");
    case MTMathAtomType::Colorbox: return QStringLiteral("Colorbox");
    case MTMathAtomType::Table: return QStringLiteral("Table");
    }
    // Reached by a value outside the enumerators above. The switch has no default label, so
    // compilers can warn when a new type is left out.
    return QStringLiteral("Ordinary");
}

// Null stays null, which keeps an absent script apart from an empty one in copies.
MTMathListPtr copyList(const MTMathListPtr &list) { return list ? list->copy() : nullptr; }
MTMathListPtr finalizeList(const MTMathListPtr &list) { return list ? list->finalized() : nullptr; }

// ---- MTMathList

MTMathListPtr MTMathList::mathListWithAtoms(std::initializer_list<MTMathAtomPtr> atoms) {
    auto list = make();
    // Goes through addAtom, so a null or Boundary atom raises here.
    for (const auto &a : atoms) list->addAtom(a);
    return list;
}

MTMathListPtr MTMathList::mathListWithAtomsArray(std::vector<MTMathAtomPtr> atoms) {
    auto list = make();
    // Takes over the vector whole, without the checks of insertAtom; the caller must pass atoms
    // that insertAtom would accept.
    list->m_atoms = std::move(atoms);
    return list;
}

bool MTMathList::isAtomAllowed(const MTMathAtomPtr &atom) const {
    // Boundary atoms belong in the two boundary slots of MTInner, not among the atoms of a list.
    return atom->type() != MTMathAtomType::Boundary;
}

void MTMathList::addAtom(const MTMathAtomPtr &atom) { insertAtom(atom, qsizetype(m_atoms.size())); }

void MTMathList::insertAtom(const MTMathAtomPtr &atom, qsizetype index) {
    // Has to come before isAtomAllowed, which dereferences the atom.
    MTRequire(atom != nullptr, "atom", "MTMathList");
    if (!isAtomAllowed(atom))
        MTRaise(QStringLiteral("Error"),
                QStringLiteral("Cannot add atom of type %1 in a mathlist").arg(typeToText(atom->type())));
    // An index equal to the size is valid and appends; addAtom relies on that.
    if (index < 0 || index > qsizetype(m_atoms.size())) raiseRange(index, qsizetype(m_atoms.size()) + 1);
    m_atoms.insert(m_atoms.begin() + index, atom);
}

void MTMathList::append(const MTMathListPtr &list) {
    // The atoms are shared, not copied, so a later change to one shows in both lists. A null list
    // adds nothing.
    if (list) m_atoms.insert(m_atoms.end(), list->m_atoms.begin(), list->m_atoms.end());
}

void MTMathList::removeLastAtom() {
    // Does nothing on an empty list, where removeAtomAtIndex would raise.
    if (!m_atoms.empty()) m_atoms.pop_back();
}

void MTMathList::removeAtomAtIndex(qsizetype index) {
    if (index < 0 || index >= qsizetype(m_atoms.size())) raiseRange(index, qsizetype(m_atoms.size()));
    m_atoms.erase(m_atoms.begin() + index);
}

void MTMathList::removeAtomsInRange(qsizetype location, qsizetype length) {
    // The range may end exactly at the size, and a length of 0 removes nothing.
    if (location < 0 || length < 0 || location + length > qsizetype(m_atoms.size()))
        raiseRange(location + length, qsizetype(m_atoms.size()));
    m_atoms.erase(m_atoms.begin() + location, m_atoms.begin() + location + length);
}

// Builds a new list in one pass, remembering two earlier atoms: prev, the last one stored, drives
// index ranges and number fusion, while operand, the last one that is neither space nor style,
// drives the unary rule. An operator is judged by what stands before it when it arrives, and
// judged again when a relation, a closing or punctuation atom, or the end of the list follows.
MTMathListPtr MTMathList::finalized() const {
    auto result = make();
    MTMathAtomPtr prev;
    // Spaces and style changes are transparent to the unary rule, as glue is to TeX's: in
    // "a + \, + b" the second plus is unary, so no binary pair reaches the typesetter.
    MTMathAtomPtr operand;
    for (const auto &atom : m_atoms) {
        // All changes below are made to this copy, so the source list keeps its types and can be
        // edited and finalized again.
        MTMathAtomPtr c = atom->finalized();
        // A range set earlier is kept; an atom without one starts where prev ends. In "12+" the
        // digits get {0,1} and {1,1}, fuse to {0,2}, and the plus gets {2,1}.
        if (atom->indexRange() == MTRange{}) {
            c->setIndexRange(prev ? MTRange{prev->indexRange().location + prev->indexRange().length, 1}
                                  : MTRange{0, 1});
        }
        switch (c->type()) {
        case MTMathAtomType::Number:
            // A number with a script ends the run: in "3^2 4" the 4 stays apart, since the
            // exponent belongs to the 3 and fuse() would raise.
            if (prev && prev->type() == MTMathAtomType::Number && !prev->subScript() && !prev->superScript()) {
                prev->fuse(c);
                // The digit now lives in prev, so it is not stored, and prev and operand stay as
                // they are for the next digit.
                continue;
            }
            break;
        case MTMathAtomType::BinaryOperator:
            // Nothing stands before the operator, as in "-x".
            if (!operand) {
                c->setType(MTMathAtomType::UnaryOperator);
            } else {
                switch (operand->type()) {
                // After these there is no left operand, as for the minus in "a=-b" or "(-b".
                case MTMathAtomType::BinaryOperator:
                case MTMathAtomType::Relation:
                case MTMathAtomType::Open:
                case MTMathAtomType::Punctuation:
                case MTMathAtomType::LargeOperator: c->setType(MTMathAtomType::UnaryOperator); break;
                default: break;
                }
            }
            break;
        case MTMathAtomType::Relation:
        case MTMathAtomType::Close:
        case MTMathAtomType::Punctuation:
            // The operator has no right operand, like the plus in "(a+)". The atom is already in
            // the result and is changed through the shared pointer.
            if (operand && operand->type() == MTMathAtomType::BinaryOperator)
                operand->setType(MTMathAtomType::UnaryOperator);
            break;
        default: break;
        }
        result->m_atoms.push_back(c);
        prev = c;
        if (c->type() != MTMathAtomType::Space && c->type() != MTMathAtomType::Style) operand = c;
    }
    // The same rule for an operator at the end, as in "a+".
    if (operand && operand->type() == MTMathAtomType::BinaryOperator) operand->setType(MTMathAtomType::UnaryOperator);
    return result;
}

MTMathListPtr MTMathList::copy() const {
    auto list = make();
    list->m_atoms.reserve(m_atoms.size());
    // copy() is virtual, so an atom of a subclass keeps its class and its own lists.
    for (const auto &a : m_atoms) list->m_atoms.push_back(a->copy());
    return list;
}

QString MTMathList::stringValue() const {
    QString s;
    for (const auto &a : m_atoms) s += a->stringValue();
    return s;
}

QString MTMathList::description() const {
    QStringList parts;
    for (const auto &a : m_atoms) parts << a->description();
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// ---- MTMathAtom

MTMathAtom::MTMathAtom(MTMathAtomType type, const QString &value) : m_type(type), m_nucleus(value) {}

// value is used for large operators, accents, text and the types of the default case. The other
// cases drop it, and a placeholder gets its fixed square instead.
MTMathAtomPtr MTMathAtom::atomWithType(MTMathAtomType type, const QString &value) {
    switch (type) {
    case MTMathAtomType::LargeOperator: return std::make_shared<MTLargeOperator>(value, true);
    case MTMathAtomType::Fraction: return std::make_shared<MTFraction>(true);
    case MTMathAtomType::Radical: return std::make_shared<MTRadical>();
    case MTMathAtomType::Inner: return std::make_shared<MTInner>();
    case MTMathAtomType::Underline: return std::make_shared<MTUnderLine>();
    case MTMathAtomType::Overline: return std::make_shared<MTOverLine>();
    case MTMathAtomType::Stack: return std::make_shared<MTMathStack>();
    case MTMathAtomType::Box: return std::make_shared<MTMathBox>();
    case MTMathAtomType::OrdGroup: return std::make_shared<MTMathGroup>();
    case MTMathAtomType::Color: return std::make_shared<MTMathColor>();
    case MTMathAtomType::Colorbox: return std::make_shared<MTMathColorbox>();
    case MTMathAtomType::Placeholder:
        return std::make_shared<MTMathAtom>(MTMathAtomType::Placeholder, QStringLiteral(u"\u25A1"));
    case MTMathAtomType::Accent: return std::make_shared<MTAccent>(value);
    case MTMathAtomType::Text: return std::make_shared<MTTextAtom>(value, MTTextStyle::Roman);
    case MTMathAtomType::Space: return std::make_shared<MTMathSpace>(0);
    default: return std::make_shared<MTMathAtom>(type, value);
    }
}

void MTMathAtom::setSuperScript(const MTMathListPtr &list) {
    // Null passes for each type, so a script can be cleared without asking whether scripts are
    // allowed.
    if (list && !scriptsAllowed())
        MTRaise(QStringLiteral("Error"),
                QStringLiteral("Superscripts not allowed for atom of type %1").arg(typeToText(m_type)));
    m_superScript = list;
}

void MTMathAtom::setSubScript(const MTMathListPtr &list) {
    if (list && !scriptsAllowed())
        MTRaise(QStringLiteral("Error"),
                QStringLiteral("Subscripts not allowed for atom of type %1").arg(typeToText(m_type)));
    m_subScript = list;
}

// Appends another atom of the same type to this one and takes over its scripts: "1" fused with
// "2^3" gives "12" with superscript 3. This atom must have no scripts yet, because a script in the
// middle of the joined nucleus could not be expressed.
void MTMathAtom::fuse(const MTMathAtomPtr &atom) {
    MTRequire(atom != nullptr, "atom", kSource);
    if (m_subScript)
        MTRaiseInconsistency(QStringLiteral("Cannot fuse into an atom which has a subscript: %1").arg(description()),
                             kSource);
    if (m_superScript)
        MTRaiseInconsistency(
            QStringLiteral("Cannot fuse into an atom which has a superscript: %1").arg(description()), kSource);
    if (atom->type() != m_type)
        MTRaiseInconsistency(QStringLiteral("Only atoms of the same type can be fused. %1, %2")
                                 .arg(description(), atom->description()),
                             kSource);
    // The first fusion records this atom as it was, so the copy must be made before the nucleus
    // and range change below.
    if (m_fusedAtoms.empty()) m_fusedAtoms.push_back(copy());
    // Adds the pieces of an atom that was itself fused, not the atom, so the record stays flat.
    if (!atom->m_fusedAtoms.empty())
        m_fusedAtoms.insert(m_fusedAtoms.end(), atom->m_fusedAtoms.begin(), atom->m_fusedAtoms.end());
    else
        m_fusedAtoms.push_back(atom);
    setNucleus(m_nucleus + atom->m_nucleus);
    // Adding lengths gives the right range only when the other atom directly follows: {0,1} and
    // {1,1} become {0,2}.
    m_indexRange.length += atom->m_indexRange.length;
    m_subScript = atom->m_subScript;
    m_superScript = atom->m_superScript;
}

// Gives the atom script lists of its own in place of ones it may share with its source, and drops
// the record of fused atoms.
void MTMathAtom::detachCopy() {
    m_superScript = copyList(m_superScript);
    m_subScript = copyList(m_subScript);
    m_fusedAtoms.clear();
}

// Enough for an atom without lists beyond its scripts; subclasses with more lists override this to
// copy those too.
MTMathAtomPtr MTMathAtom::copy() const { return cloneOf(*this); }

// copy() and finalizeInner() are virtual, so this one method serves the subclasses. Copying comes
// first: scripts and inner lists are then replaced in the copy, and this atom stays untouched.
MTMathAtomPtr MTMathAtom::finalized() const {
    MTMathAtomPtr c = copy();
    c->m_superScript = finalizeList(c->m_superScript);
    c->m_subScript = finalizeList(c->m_subScript);
    c->finalizeInner();
    return c;
}

QString MTMathAtom::scriptsString() const {
    QString s;
    // The superscript is written first whatever the order of setting, so x with both reads
    // x^{2}_{1}.
    if (m_superScript) s += QStringLiteral("^{") + m_superScript->stringValue() + QStringLiteral("}");
    if (m_subScript) s += QStringLiteral("_{") + m_subScript->stringValue() + QStringLiteral("}");
    return s;
}

QString MTMathAtom::stringValue() const { return m_nucleus + scriptsString(); }

QString MTMathAtom::description() const { return typeToText(m_type) + QStringLiteral(": ") + stringValue(); }

// ---- MTFraction

MTFraction::MTFraction(bool hasRule) : MTMathAtom(MTMathAtomType::Fraction, QString()), m_hasRule(hasRule) {}

MTMathAtomPtr MTFraction::copy() const {
    auto c = cloneOf(*this);
    // Without its own lists the copy would share the numerator and denominator, and an edit in one
    // fraction would show in the other.
    c->numerator = copyList(numerator);
    c->denominator = copyList(denominator);
    return c;
}

void MTFraction::finalizeInner() {
    numerator = finalizeList(numerator);
    denominator = finalizeList(denominator);
}

QString MTFraction::stringValue() const {
    QString s = m_hasRule ? QStringLiteral("\\frac") : QStringLiteral("\\atop");
    // One delimiter is enough to print both brackets, the absent one empty: with just "(" on the
    // left the text is \frac[(][]{a}{b}.
    if (leftDelimiter || rightDelimiter)
        s += QStringLiteral("[%1][%2]").arg(leftDelimiter.value_or(QString()), rightDelimiter.value_or(QString()));
    s += QStringLiteral("{%1}{%2}").arg(listString(numerator), listString(denominator));
    return s + scriptsString();
}

// ---- MTRadical

MTRadical::MTRadical() : MTMathAtom(MTMathAtomType::Radical, QString()) {}

MTMathAtomPtr MTRadical::copy() const {
    auto c = cloneOf(*this);
    c->radicand = copyList(radicand);
    c->degree = copyList(degree);
    return c;
}

void MTRadical::finalizeInner() {
    radicand = finalizeList(radicand);
    degree = finalizeList(degree);
}

QString MTRadical::stringValue() const {
    QString s = QStringLiteral("\\sqrt");
    // Tests for presence, not content: an empty degree list prints [] and a null one prints
    // nothing.
    if (degree) s += QStringLiteral("[%1]").arg(degree->stringValue());
    s += QStringLiteral("{%1}").arg(listString(radicand));
    return s + scriptsString();
}

// ---- MTLargeOperator

MTLargeOperator::MTLargeOperator(const QString &value, bool limits)
    : MTMathAtom(MTMathAtomType::LargeOperator, value), limits(limits) {}

MTMathAtomPtr MTLargeOperator::copy() const { return cloneOf(*this); }

// ---- MTInner

MTInner::MTInner() : MTInnerListAtom(MTMathAtomType::Inner, QString()) {}

void MTInner::setLeftBoundary(const MTMathAtomPtr &atom) {
    // Null is accepted and removes the boundary.
    if (atom && atom->type() != MTMathAtomType::Boundary)
        MTRaise(QStringLiteral("Error"), QStringLiteral("Left boundary must be of type kMTMathAtomBoundary"));
    m_leftBoundary = atom;
}

void MTInner::setRightBoundary(const MTMathAtomPtr &atom) {
    if (atom && atom->type() != MTMathAtomType::Boundary)
        MTRaise(QStringLiteral("Error"), QStringLiteral("Left boundary must be of type kMTMathAtomBoundary"));
    m_rightBoundary = atom;
}

MTMathAtomPtr MTInner::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    // The boundaries are atoms outside the inner list, so detachInner() alone is not relied on for
    // them.
    c->m_leftBoundary = m_leftBoundary ? m_leftBoundary->copy() : nullptr;
    c->m_rightBoundary = m_rightBoundary ? m_rightBoundary->copy() : nullptr;
    return c;
}

// The boundaries appear by their nucleus on either side of the content, as in \inner[(]{x}[)], and
// an absent one leaves out its brackets.
QString MTInner::stringValue() const {
    QString s = QStringLiteral("\\inner");
    if (m_leftBoundary) s += QStringLiteral("[%1]").arg(m_leftBoundary->nucleus());
    s += QStringLiteral("{%1}").arg(listString(innerList));
    if (m_rightBoundary) s += QStringLiteral("[%1]").arg(m_rightBoundary->nucleus());
    return s + scriptsString();
}

// ---- lines, accent, group

MTOverLine::MTOverLine() : MTInnerListAtom(MTMathAtomType::Overline, QString()) {}
MTMathAtomPtr MTOverLine::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    return c;
}

MTUnderLine::MTUnderLine() : MTInnerListAtom(MTMathAtomType::Underline, QString()) {}
MTMathAtomPtr MTUnderLine::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    return c;
}

MTAccent::MTAccent(const QString &value) : MTInnerListAtom(MTMathAtomType::Accent, value) {}
MTMathAtomPtr MTAccent::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    return c;
}

// Begins with an empty list instead of null, so atoms can be added at once.
MTMathGroup::MTMathGroup() : MTInnerListAtom(MTMathAtomType::OrdGroup, QString()) { innerList = MTMathList::make(); }
MTMathAtomPtr MTMathGroup::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    return c;
}

QString MTMathGroup::stringValue() const {
    // Content goes through the builder's mathListToString, where the other atoms here use the
    // list's own stringValue().
    return QStringLiteral("{%1}").arg(innerList ? MTMathListBuilder::mathListToString(innerList) : QString()) +
           scriptsString();
}

// ---- MTLargeDelimiter

MTLargeDelimiter::MTLargeDelimiter(const QString &nucleus, MTMathAtomType mathClass, quint64 size)
    : MTMathAtom(mathClass, nucleus), m_size(size) {
    if (mathClass != MTMathAtomType::Ordinary && mathClass != MTMathAtomType::Open &&
        mathClass != MTMathAtomType::Close && mathClass != MTMathAtomType::Relation)
        MTRaiseInconsistency(QStringLiteral("Large delimiter math class must be Ordinary, Open, Close, or Relation"),
                             kSource);
    // size is unsigned, so a negative argument arrives as a huge value and is caught by the upper
    // bound.
    if (size < 1 || size > 4)
        MTRaiseInconsistency(QStringLiteral(u"Large delimiter size must be in the range 1\u20264"), kSource);
}

MTMathAtomPtr MTLargeDelimiter::copy() const { return cloneOf(*this); }

// ---- space, style

MTMathSpace::MTMathSpace(double space) : MTMathAtom(MTMathAtomType::Space, QString()), m_space(space) {}
MTMathAtomPtr MTMathSpace::copy() const { return cloneOf(*this); }

MTMathStyle::MTMathStyle(MTLineStyle style) : MTMathAtom(MTMathAtomType::Style, QString()), m_style(style) {}
MTMathAtomPtr MTMathStyle::copy() const { return cloneOf(*this); }

// ---- colours

MTMathColor::MTMathColor() : MTInnerListAtom(MTMathAtomType::Color, QString()) {}
MTMathAtomPtr MTMathColor::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    return c;
}
QString MTMathColor::stringValue() const {
    return QStringLiteral("\\color{%1}{%2}").arg(colorString, listString(innerList));
}

MTMathColorbox::MTMathColorbox() : MTInnerListAtom(MTMathAtomType::Colorbox, QString()) {}
MTMathAtomPtr MTMathColorbox::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    return c;
}
QString MTMathColorbox::stringValue() const {
    return QStringLiteral("\\colorbox{%1}{%2}").arg(colorString, listString(innerList));
}

// ---- MTMathBox

MTMathBox::MTMathBox() : MTInnerListAtom(MTMathAtomType::Box, QString()) {}

MTMathAtomPtr MTMathBox::copy() const {
    auto c = cloneOf(*this);
    c->detachInner();
    return c;
}

// Derives the command from the flags, in order of precedence: a strike wins over everything, then
// a drawn child without its width is a lap, a drawn child with its width is a smash, and an
// undrawn child is a phantom. Reordering the tests would change the result for boxes that meet
// several of them.
QString MTMathBox::latexCommand() const {
    switch (strikeStyle) {
    case MTStrikeStyle::None: break;
    case MTStrikeStyle::Rising: return QStringLiteral("\\cancel");
    case MTStrikeStyle::Falling: return QStringLiteral("\\bcancel");
    case MTStrikeStyle::Cross: return QStringLiteral("\\xcancel");
    case MTStrikeStyle::Horizontal: return QStringLiteral("\\sout");
    default: MTRaiseInconsistency(QStringLiteral("Unknown MTStrikeStyle %1").arg(raw(strikeStyle)), kSource);
    }
    if (drawChild && !keepWidth) {
        if (hAlign == MTBoxHAlign::LLap) return QStringLiteral("\\llap");
        if (hAlign == MTBoxHAlign::CLap) return QStringLiteral("\\clap");
        // The remaining alignment needs no test of its own and prints as \rlap.
        return QStringLiteral("\\rlap");
    }
    // From here keepWidth is true for a drawn child, so height and depth decide. Keeping just the
    // height gives \smash[b], keeping just the depth \smash[t], and keeping neither \smash.
    if (drawChild) {
        if (!keepHeight && !keepDepth) return QStringLiteral("\\smash");
        if (keepHeight) return QStringLiteral("\\smash[b]");
        return QStringLiteral("\\smash[t]");
    }
    // The child is not drawn, and the box merely reserves room. All three dimensions give
    // \phantom; otherwise keepWidth decides between \hphantom and \vphantom.
    if (keepWidth && keepHeight && keepDepth) return QStringLiteral("\\phantom");
    if (keepWidth) return QStringLiteral("\\hphantom");
    return QStringLiteral("\\vphantom");
}

QString MTMathBox::stringValue() const { return latexCommand() + QStringLiteral("{%1}").arg(listString(innerList)); }

// ---- MTMathTable

MTMathTable::MTMathTable(std::optional<QString> env)
    : MTMathAtom(MTMathAtomType::Table, QString()), environment(std::move(env)) {}

// Grows the table to reach the cell. On an empty table, setting row 1, column 2 creates row 0
// without cells and row 1 with two empty lists before the new one, so rows can differ in length.
// The list is stored as passed, not copied.
void MTMathTable::setCell(const MTMathListPtr &list, qint64 row, qint64 column) {
    MTRequire(list != nullptr, "list", kSource);
    // Negative values must stop here, before the casts to size_t turn them into huge indexes.
    if (row < 0 || column < 0) raiseRange(row < 0 ? row : column, 0);
    while (qint64(cells.size()) <= row) cells.emplace_back();
    // Taken after the rows have grown, since adding a row may move the others and leave a
    // reference dangling.
    auto &r = cells[size_t(row)];
    while (qint64(r.size()) <= column) r.push_back(MTMathList::make());
    r[size_t(column)] = list;
}

void MTMathTable::setAlignment(MTColumnAlignment alignment, qint64 column) {
    // The columns skipped on the way get Center, the same answer getAlignmentForColumn gives for a
    // column with no entry.
    if (column < 0) raiseRange(column, 0);
    while (qint64(alignments.size()) <= column) alignments.push_back(MTColumnAlignment::Center);
    alignments[size_t(column)] = alignment;
}

MTColumnAlignment MTMathTable::getAlignmentForColumn(qint64 column) const {
    if (column < 0 || column >= qint64(alignments.size())) return MTColumnAlignment::Center;
    return alignments[size_t(column)];
}

// The longest row counts, because rows may be shorter than others; a table without rows has 0
// columns.
qint64 MTMathTable::numColumns() const {
    qint64 n = 0;
    for (const auto &r : cells) n = std::max(n, qint64(r.size()));
    return n;
}

MTMathAtomPtr MTMathTable::copy() const {
    auto c = cloneOf(*this);
    // The clone's rows still point to the lists of this table until each one is replaced by its
    // copy.
    for (auto &r : c->cells)
        for (auto &cell : r) cell = copyList(cell);
    return c;
}

void MTMathTable::finalizeInner() {
    for (auto &r : cells)
        for (auto &cell : r) cell = finalizeList(cell);
}

// ---- stacks

MTMathStackConstructionPtr MTMathStackConstruction::extensibleWithGlyph(const QString &glyph) {
    // Each of the three factories sets the kind and the one field that goes with it, so check
    // kind() before reading a glyph, list or thickness.
    auto c = std::make_shared<MTMathStackConstruction>();
    c->m_kind = MTMathStackConstructionKind::Extensible;
    c->m_glyph = glyph;
    return c;
}

MTMathStackConstructionPtr MTMathStackConstruction::mathListWithList(const MTMathListPtr &list) {
    MTRequire(list != nullptr, "list", kSource);
    auto c = std::make_shared<MTMathStackConstruction>();
    c->m_kind = MTMathStackConstructionKind::MathList;
    // Copied, so later edits to the caller's list do not reach the construction.
    c->m_list = list->copy();
    return c;
}

MTMathStackConstructionPtr MTMathStackConstruction::ruleWithThickness(double thickness) {
    auto c = std::make_shared<MTMathStackConstruction>();
    c->m_kind = MTMathStackConstructionKind::Rule;
    c->m_ruleThickness = thickness;
    return c;
}

MTMathStackConstructionPtr MTMathStackConstruction::copy() const {
    auto c = std::make_shared<MTMathStackConstruction>(*this);
    // Extensible and rule constructions have no list, and copyList passes their null through.
    c->m_list = copyList(m_list);
    return c;
}

MTMathStack::MTMathStack() : MTMathAtom(MTMathAtomType::Stack, QString()) {}

MTMathAtomPtr MTMathStack::copy() const {
    auto c = cloneOf(*this);
    c->innerList = copyList(innerList);
    c->over = over ? over->copy() : nullptr;
    c->under = under ? under->copy() : nullptr;
    return c;
}

void MTMathStack::finalizeInner() {
    innerList = finalizeList(innerList);
    // Glyphs and rules hold nothing to finalize. For a list, a new construction is built around
    // the finalized content and put in place of the old one.
    auto fin = [](MTMathStackConstructionPtr &c) {
        if (c && c->kind() == MTMathStackConstructionKind::MathList && c->list())
            c = MTMathStackConstruction::mathListWithList(c->list()->finalized());
    };
    fin(over);
    fin(under);
}

// ---- MTTextAtom

MTTextAtom::MTTextAtom(const QString &text, MTTextStyle style)
    : MTMathAtom(MTMathAtomType::Text, text), textStyle(style) {
    // Typewriter has the highest raw value allowed, so a style cast from a larger number is
    // refused.
    if (raw(style) > raw(MTTextStyle::Typewriter))
        MTRaiseInconsistency(QStringLiteral("Invalid parameter not satisfying: style <= kMTTextStyleTypewriter"),
                             kSource);
}

MTMathAtomPtr MTTextAtom::copy() const { return cloneOf(*this); }

const QString &MTTextAtom::latexEscapableCharacterSet() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QString set = QStringLiteral("\\{}_^%&#$");
    return set;
}

}  // namespace pellix::mathengine
