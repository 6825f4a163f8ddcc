/*
 * Parses a LaTeX math string into a list of atoms by recursive descent, and turns such a list back
 * into LaTeX. The parse starts in build(), which calls buildInternal(); that loop reads characters
 * and calls itself for groups, scripts and arguments, while stopCommand() and atomForCommand()
 * handle backslash commands and buildTable() collects cells. All of these share one read cursor,
 * so the order of the calls is the order of the input. They also share the current font style, the
 * open \left atom and the open environment, which are saved and put back around nested constructs.
 * The first error recorded stays, and build() returns null whenever there is one. The writer at
 * the end works from static tables and the atoms alone and touches no parser state.
 */
#include "mtmathlistbuilder.h"

#include "mtexception.h"
#include "mtmathatomfactory.h"

#include <QSet>

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTMathListBuilder";

// Math class and size step for one \big-style command. Both go unchanged into the MTLargeDelimiter
// that atomForCommand() creates.
struct LargeDelimiter {
    MTMathAtomType mathClass;
    quint64 size;
};

// The suffix picks the class (none, l, r, m) and the spelling picks the step: big, Big, bigg, Bigg
// are 1 to 4. So Biggl gives Open with size 4.
const QHash<QString, LargeDelimiter> &largeDelimiterCommands() {
    using T = MTMathAtomType;
    static const QHash<QString, LargeDelimiter> t = {
        {QStringLiteral("big"), {T::Ordinary, 1}},   {QStringLiteral("Big"), {T::Ordinary, 2}},
        {QStringLiteral("bigg"), {T::Ordinary, 3}},  {QStringLiteral("Bigg"), {T::Ordinary, 4}},
        {QStringLiteral("bigl"), {T::Open, 1}},      {QStringLiteral("Bigl"), {T::Open, 2}},
        {QStringLiteral("biggl"), {T::Open, 3}},     {QStringLiteral("Biggl"), {T::Open, 4}},
        {QStringLiteral("bigr"), {T::Close, 1}},     {QStringLiteral("Bigr"), {T::Close, 2}},
        {QStringLiteral("biggr"), {T::Close, 3}},    {QStringLiteral("Biggr"), {T::Close, 4}},
        {QStringLiteral("bigm"), {T::Relation, 1}},  {QStringLiteral("Bigm"), {T::Relation, 2}},
        {QStringLiteral("biggm"), {T::Relation, 3}}, {QStringLiteral("Biggm"), {T::Relation, 4}},
    };
    return t;
}

// Describes a fraction command that takes its two arguments after the name, as opposed to the
// infix ones further down.
struct FractionMacro {
    bool hasRule;
    // Copied as it is into styleOverride. It is the one field in which frac, dfrac and tfrac
    // differ, and likewise the three binom commands.
    quint64 style;
    // Null means the fraction has no delimiter on that side. A set pointer must be
    // null-terminated, because optStr() reads up to the terminator.
    const char16_t *leftDelim;
    const char16_t *rightDelim;
    // Allows an optional [l], [c] or [r] before the numerator.
    bool acceptsAlign;
    bool continued;
};

const QHash<QString, FractionMacro> &fractionMacroCommands() {
    static const QHash<QString, FractionMacro> t = {
        {QStringLiteral("frac"), {true, 0, nullptr, nullptr, false, false}},
        {QStringLiteral("dfrac"), {true, 1, nullptr, nullptr, false, false}},
        {QStringLiteral("tfrac"), {true, 2, nullptr, nullptr, false, false}},
        {QStringLiteral("binom"), {false, 0, u"(", u")", false, false}},
        {QStringLiteral("dbinom"), {false, 1, u"(", u")", false, false}},
        {QStringLiteral("tbinom"), {false, 2, u"(", u")", false, false}},
        {QStringLiteral("cfrac"), {true, 1, nullptr, nullptr, true, true}},
    };
    return t;
}

// command -> whether em is allowed
const QHash<QString, bool> &spacingCommands() {
    // The flag reaches readDimensionIntoMu() as allowEm: \hskip accepts both 1em and 18mu, while
    // \mskip reports an error for em.
    static const QHash<QString, bool> t = {
        {QStringLiteral("hskip"), true},  {QStringLiteral("hspace"), true}, {QStringLiteral("kern"), true},
        {QStringLiteral("mkern"), false}, {QStringLiteral("mskip"), false}, {QStringLiteral("mspace"), false},
    };
    return t;
}

// Settings copied field by field into an MTMathBox by atomForCommand(). kW, kH and kD become
// keepWidth, keepHeight and keepDepth, and draw becomes drawChild.
struct BoxCommand {
    bool kW, kH, kD, draw;
    MTBoxHAlign hAlign;
    MTStrikeStyle strike;
    // synthParen means the command reads no argument and gets a "(" atom as its child. acceptsTB
    // means an optional [t] or [b] may come before the argument.
    bool synthParen, acceptsTB;
};

const QHash<QString, BoxCommand> &boxCommands() {
    using H = MTBoxHAlign;
    using S = MTStrikeStyle;
    // The phantoms keep dimensions without drawing, the lap commands draw but drop the width, and
    // the cancel family keeps everything and adds a strike.
    static const QHash<QString, BoxCommand> t = {
        {QStringLiteral("phantom"), {true, true, true, false, H::RLap, S::None, false, false}},
        {QStringLiteral("hphantom"), {true, false, false, false, H::RLap, S::None, false, false}},
        {QStringLiteral("vphantom"), {false, true, true, false, H::RLap, S::None, false, false}},
        {QStringLiteral("smash"), {true, false, false, true, H::RLap, S::None, false, true}},
        {QStringLiteral("mathstrut"), {false, true, true, false, H::RLap, S::None, true, false}},
        {QStringLiteral("rlap"), {false, true, true, true, H::RLap, S::None, false, false}},
        {QStringLiteral("mathrlap"), {false, true, true, true, H::RLap, S::None, false, false}},
        {QStringLiteral("clap"), {false, true, true, true, H::CLap, S::None, false, false}},
        {QStringLiteral("mathclap"), {false, true, true, true, H::CLap, S::None, false, false}},
        {QStringLiteral("llap"), {false, true, true, true, H::LLap, S::None, false, false}},
        {QStringLiteral("mathllap"), {false, true, true, true, H::LLap, S::None, false, false}},
        {QStringLiteral("cancel"), {true, true, true, true, H::RLap, S::Rising, false, false}},
        {QStringLiteral("bcancel"), {true, true, true, true, H::RLap, S::Falling, false, false}},
        {QStringLiteral("xcancel"), {true, true, true, true, H::RLap, S::Cross, false, false}},
        {QStringLiteral("sout"), {true, true, true, true, H::RLap, S::Horizontal, false, false}},
    };
    return t;
}

// Describes a fraction command written between its operands, as in {a \over b}. stopCommand()
// handles these, since the numerator has already been read when the name turns up.
struct InfixFraction {
    bool hasRule;
    const char16_t *leftDelim;
    const char16_t *rightDelim;
};

const QHash<QString, InfixFraction> &infixFractionCommands() {
    static const QHash<QString, InfixFraction> t = {
        {QStringLiteral("over"), {true, nullptr, nullptr}},
        {QStringLiteral("atop"), {false, nullptr, nullptr}},
        {QStringLiteral("choose"), {false, u"(", u")"}},
        {QStringLiteral("brack"), {false, u"[", u"]"}},
        {QStringLiteral("brace"), {false, u"{", u"}"}},
    };
    return t;
}

// An environment listed here must be followed by a braced argument. readEnvironmentArgument()
// words its errors for array or else for alignedat, so a new name needs its own message there.
const QSet<QString> &environmentsTakingArgument() {
    static const QSet<QString> t = {QStringLiteral("alignedat"), QStringLiteral("array")};
    return t;
}

const QSet<QString> &environmentsAllowingHorizontalLines() {
    static const QSet<QString> t = {QStringLiteral("array")};
    return t;
}

// The single-character command names after a backslash.
bool isSingleCharCommand(char16_t ch) {
    // These names are complete after one character, so "\,x" is the command "," followed by x.
    // Other names are runs of letters.
    switch (ch) {
    case u'{': case u'}': case u'$': case u'#': case u'%': case u'_': case u'|': case u' ': case u',':
    case u'>': case u';': case u'!': case u'\\':
        return true;
    default: return false;
    }
}

bool isAsciiLetter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }
bool isHexDigit(char16_t ch) {
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

// Turns the nullable table pointers into optionals, so that "no delimiter" stays distinct from a
// delimiter string.
std::optional<QString> optStr(const char16_t *s) {
    if (!s) return std::nullopt;
    return QString::fromUtf16(s);
}

// A table without \begin has no environment name, and error messages still need some text for it.
QString envText(const std::optional<QString> &name) { return name ? *name : QStringLiteral("(null)"); }

// Counts one level of recursion for as long as it is in scope. The destructor undoes the count on
// each of the many returns in buildInternal(), and on exceptions too. It holds a reference, so the
// counter must outlive it.
struct DepthGuard {
    qint64 &depth;
    explicit DepthGuard(qint64 &d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

}  // namespace

// m_chars points into the buffer owned by m_input. m_input therefore has to be initialised first
// and must not be modified afterwards, or the pointer would dangle.
MTMathListBuilder::MTMathListBuilder(const QString &str)
    : m_input(str), m_chars(reinterpret_cast<const char16_t *>(m_input.utf16())), m_length(m_input.size()) {}

// ---- entry points

MTMathListPtr MTMathListBuilder::buildFromString(const QString &str) {
    // Null is the only sign of failure here; the overload below also hands out the reason.
    MTMathListBuilder builder(str);
    return builder.build();
}

MTMathListPtr MTMathListBuilder::buildFromString(const QString &str, MTError *error) {
    MTMathListBuilder builder(str);
    auto list = builder.build();
    // *error is written only on failure, and the caller may pass null for it. On success it keeps
    // its previous content.
    if (builder.error()) {
        if (error) *error = *builder.error();
        return nullptr;
    }
    return list;
}

// Runs the top-level loop, which should use up the whole input. Characters left over without an
// error mean that the loop stopped early, and that is reported as a brace mismatch. A partly built
// list is dropped as soon as an error exists.
MTMathListPtr MTMathListBuilder::build() {
    auto list = buildInternal(false);
    if (hasCharacters() && !m_error)
        setError(MTParseErrors::MismatchBraces, QStringLiteral("Mismatched braces: %1").arg(m_input));
    if (m_error) return nullptr;
    return list;
}

void MTMathListBuilder::setError(MTParseErrors code, const QString &message) {
    // Keeps the first error, the one closest to the cause. Outer calls can thus report their own
    // failure on the way out without hiding it: a bad character inside \left...\right is not
    // replaced by "Missing \right".
    if (!m_error) m_error = MTError::parseError(code, message);
}

// ---- reading primitives

char16_t MTMathListBuilder::getNextCharacter() {
    // Running past the end counts as a programming error, not a parse error, so callers check
    // hasCharacters() first.
    if (!hasCharacters())
        MTRaiseInconsistency(
            QStringLiteral("Retrieving character at index %1 beyond length %2").arg(m_currentChar).arg(m_length),
            kSource);
    return m_chars[m_currentChar++];
}

// Undoes exactly one getNextCharacter(). Callers use it to look one character ahead.
void MTMathListBuilder::unlookCharacter() {
    if (m_currentChar == 0) MTRaiseInconsistency(QStringLiteral("Unlooking when at the first character."), kSource);
    --m_currentChar;
}

// Skips everything outside 0x21 to 0x7E, which includes control characters and non-ASCII letters
// as well as blanks. Text arguments use skipTextArgumentSpaces() instead, because there such
// letters are content.
void MTMathListBuilder::skipSpaces() {
    while (hasCharacters()) {
        const char16_t ch = getNextCharacter();
        if (ch >= 0x21 && ch <= 0x7E) {
            unlookCharacter();
            return;
        }
    }
}

// Consumes ch if it is the next character after blanks. On a mismatch the character is put back,
// but the skipped blanks stay consumed.
bool MTMathListBuilder::expectCharacter(char16_t ch) {
    skipSpaces();
    if (!hasCharacters()) return false;
    if (getNextCharacter() == ch) return true;
    unlookCharacter();
    return false;
}

// Reads a run of ASCII letters and leaves the first other character unread. The result is empty if
// no letter comes next.
QString MTMathListBuilder::readString() {
    QString s;
    while (hasCharacters()) {
        const char16_t ch = getNextCharacter();
        if (!isAsciiLetter(ch)) {
            unlookCharacter();
            break;
        }
        s += QChar(ch);
    }
    return s;
}

// Reads the name after a backslash. "\alpha1" gives "alpha" and leaves the 1, "\{x" gives "{", and
// "\1" gives an empty name with the 1 still unread.
QString MTMathListBuilder::readCommand() {
    if (hasCharacters()) {
        const char16_t ch = getNextCharacter();
        if (isSingleCharCommand(ch)) return QString(QChar(ch));
        unlookCharacter();
    }
    return readString();
}

// ---- the list-building loop

MTMathListPtr MTMathListBuilder::buildInternal(bool oneCharOnly, char16_t stopChar) {
    // The core loop, with three modes. With oneCharOnly it reads a single argument: one atom, one
    // command or one braced group. With stopChar it reads up to and including that character. With
    // neither it runs until a stop command, a cell separator or the end of input. The two settings
    // exclude each other because each defines its own end.
    if (oneCharOnly && stopChar)
        MTRaiseInconsistency(QStringLiteral("Cannot set both oneCharOnly and stopChar."), kSource);
    // Bounds the native stack use for deeply nested input. The test comes before the guard, so a
    // refused call does not change the count.
    if (m_recursionDepth >= kMaxRecursionDepth) {
        setError(MTParseErrors::NestingTooDeep, QStringLiteral("LaTeX nesting too deep"));
        return nullptr;
    }
    // The top-level call runs at depth 1, which bareTableAllowed() relies on.
    DepthGuard depth(m_recursionDepth);
    // Clears what an earlier nested call may have left behind, so that the flag describes only the
    // group being read now.
    m_groupWasTransformedByStopCommand = false;
    auto list = MTMathList::make();
    MTMathAtomPtr prevAtom;

    // Adds an atom in the current font style; answers whether the call is done.
    auto add = [&](const MTMathAtomPtr &atom) {
        // The style is stamped on each atom rather than on the list, which lets styled lists be
        // spliced into plain ones.
        atom->setFontStyle(m_currentFontStyle);
        list->addAtom(atom);
        prevAtom = atom;
        return oneCharOnly;
    };
    // The atom a script attaches to.
    auto scriptTarget = [&](bool superscript) {
        // Falls back to a new empty Ordinary atom when there is nothing to attach to, when the
        // atom does not allow scripts, or when that script slot is taken. In x^2^3 the 3 lands on
        // such an empty atom, while in x^2_3 both scripts belong to x.
        if (!prevAtom || (superscript ? prevAtom->superScript() : prevAtom->subScript()) ||
            !prevAtom->scriptsAllowed()) {
            prevAtom = std::make_shared<MTMathAtom>(MTMathAtomType::Ordinary, QString());
            list->addAtom(prevAtom);
        }
        return prevAtom;
    };
    // For names the parser itself depends on. A missing one means a broken symbol table, not bad
    // input, so it raises instead of setting a parse error.
    auto symbol = [](const char *name) {
        auto atom = MTMathAtomFactory::atomForLatexSymbolName(QString::fromLatin1(name));
        if (!atom) MTRaiseInconsistency(QStringLiteral("Missing symbol %1").arg(QString::fromLatin1(name)), kSource);
        return atom;
    };

    while (hasCharacters()) {
        // Nested calls may record an error and still hand back a list, or null. Testing here stops
        // the loop before it reads on, which is why several branches below can just continue.
        if (m_error) return nullptr;
        const char16_t ch = getNextCharacter();
        // These characters cannot be an argument and belong to the caller, so they are put back
        // and the argument is an empty list. In x^_2 the superscript is empty and the outer loop
        // then reads _2.
        if (oneCharOnly && (ch == u'^' || ch == u'}' || ch == u'_' || ch == u'&')) {
            unlookCharacter();
            return list;
        }
        // The stop character is consumed here. The test has to come before the general } case
        // below, which treats that character as a mismatch.
        if (stopChar && ch == stopChar) return list;

        if (ch == u'^' || ch == u'_') {
            const bool sup = ch == u'^';
            // The target is fixed before the script is read, because the nested call moves the
            // cursor and builds a list of its own.
            auto target = scriptTarget(sup);
            auto script = buildInternal(true);
            if (sup)
                target->setSuperScript(script);
            else
                target->setSubScript(script);
            continue;
        }
        if (ch == u'\'') {
            // As an argument, the prime is itself the whole argument, as in x^'. Elsewhere it
            // starts a superscript on the atom before it.
            if (oneCharOnly) {
                auto prime = symbol("prime");
                prime->setFontStyle(m_currentFontStyle);
                list->addAtom(prime);
                return list;
            }
            auto target = scriptTarget(true);
            auto sup = MTMathList::mathListWithAtoms({symbol("prime")});
            // Gathers a run of primes into one superscript, so f'' gives a single list with two
            // prime atoms.
            while (hasCharacters()) {
                if (getNextCharacter() == u'\'') {
                    sup->addAtom(symbol("prime"));
                } else {
                    unlookCharacter();
                    break;
                }
            }
            // A ^ right after the primes continues the same superscript: f'^2 yields prime and 2
            // together. Left to the main loop, the 2 would go to a new empty atom, because the
            // slot would already be taken.
            if (hasCharacters()) {
                if (getNextCharacter() == u'^')
                    sup->append(buildInternal(true));
                else
                    unlookCharacter();
            }
            target->setSuperScript(sup);
            continue;
        }
        if (ch == u'{') {
            auto group = buildInternal(false, u'}');
            if (!group) return nullptr;
            // Read and cleared at once, so that an enclosing group does not take it for its own.
            const bool transformed = m_groupWasTransformedByStopCommand;
            m_groupWasTransformedByStopCommand = false;
            // A plain group inside a list becomes one MTMathGroup atom, and a following script
            // applies to the whole group. For an argument, or for a group that an infix command
            // turned into a fraction, the contents are spliced in without a wrapper.
            if (!oneCharOnly && !transformed) {
                auto atom = std::make_shared<MTMathGroup>();
                atom->innerList = group;
                add(atom);
                continue;
            }
            list->append(group);
            // Lets a following script attach to the last spliced atom: in {a \over b}^2 that is
            // the fraction. After an empty group there is no target.
            prevAtom = group->atoms().empty() ? nullptr : group->atoms().back();
            if (oneCharOnly) return list;
            continue;
        }
        // A } that was wanted has already been taken by the stopChar or oneCharOnly tests, so this
        // one has no opening brace.
        if (ch == u'}') {
            setError(MTParseErrors::MismatchBraces, QStringLiteral("Mismatched braces."));
            return nullptr;
        }
        if (ch == u'&') {
            // Inside an environment the list read so far is one cell, and buildTable() moves on to
            // the next column.
            if (m_currentEnv) return list;
            if (!bareTableAllowed()) return nullptr;
            // Without an environment, everything read so far becomes the first cell. The table
            // then reads the rest of the input and replaces the list.
            auto table = buildTable(std::nullopt, std::nullopt, list, false);
            if (!table) return nullptr;
            return MTMathList::mathListWithAtoms({table});
        }
        if (ch == u'\\') {
            const QString command = readCommand();
            // Handled before stopCommand() since it neither ends the cell nor adds an atom; it
            // just counts a line in the environment.
            if (command == u"hline") {
                if (recordHorizontalLine()) continue;
                return nullptr;
            }
            // Null has two meanings here: the name is not a stop command, or it is one and failed.
            // The m_error test that follows tells them apart.
            if (auto done = stopCommand(command, list, stopChar, oneCharOnly)) return done;
            if (m_error) return nullptr;
            // Changes the previous atom in place, so prevAtom stays as it is and a script after
            // \limits still reaches the operator.
            if (applyModifier(command, prevAtom)) continue;
            // Text has its own reader, since blanks, braces and backslashes mean something else
            // there. The style goes to the constructor, and the current math font style is not
            // applied.
            if (auto textStyle = MTMathAtomFactory::textStyleWithName(command)) {
                auto text = readTextArgument();
                if (!text) return nullptr;
                auto atom = std::make_shared<MTTextAtom>(*text, *textStyle);
                list->addAtom(atom);
                prevAtom = atom;
                if (oneCharOnly) return list;
                continue;
            }
            if (auto fontStyle = MTMathAtomFactory::fontStyleWithName(command)) {
                // The style holds for exactly one argument, whose atoms are stamped as they are
                // added. It is restored before the null test, so both outcomes leave the outer
                // style in force.
                const MTFontStyle saved = m_currentFontStyle;
                m_currentFontStyle = *fontStyle;
                auto sublist = buildInternal(true);
                m_currentFontStyle = saved;
                if (!sublist) return nullptr;
                prevAtom = sublist->atoms().empty() ? nullptr : sublist->atoms().back();
                list->append(sublist);
                if (oneCharOnly) return list;
                continue;
            }
            auto atom = atomForCommand(command);
            if (!atom) {
                // Takes effect only if atomForCommand() gave null without recording a reason,
                // because setError() keeps the first error.
                setError(MTParseErrors::InternalError, QStringLiteral("Internal error"));
                return nullptr;
            }
            if (add(atom)) return list;
            continue;
        }

        // The tilde is looked up as the symbol named by a blank, the same name that a backslash
        // followed by a blank produces.
        MTMathAtomPtr atom = ch == u'~' ? symbol(" ") : MTMathAtomFactory::atomForCharacter(ch);
        if (!atom) {
            // Blanks and the null character have no meaning in math mode and are dropped. Any
            // other character without an atom is an error that shows its code in at least four hex
            // digits, so 0xE9 is written as U+00E9.
            if (ch == 0 || ch == u'\t' || ch == u'\n' || ch == u'\r' || ch == u' ') continue;
            setError(MTParseErrors::InvalidCharacter,
                     QStringLiteral("Unknown character U+%1 is not a valid LaTeX input character in math mode. Use "
                                    "the corresponding LaTeX command instead.")
                         .arg(QString::number(uint(ch), 16).toUpper().rightJustified(4, u'0')));
            return nullptr;
        }
        if (add(atom)) return list;
    }

    // The input ended before the stop character came. The list is still returned beside the error,
    // so a non-null result alone does not prove success.
    if (stopChar == u'}')
        setError(MTParseErrors::MismatchBraces, QStringLiteral("Missing closing brace"));
    else if (stopChar)
        setError(MTParseErrors::CharacterNotFound, QStringLiteral("Expected character not found: %1").arg(int(stopChar)));
    return list;
}

// Handles commands that end the list being read. A non-null result is what buildInternal() must
// return in place of continuing. Null with an error means failure, and null without one means the
// command is not handled here.
MTMathListPtr MTMathListBuilder::stopCommand(const QString &command, const MTMathListPtr &list, char16_t stopChar,
                                             bool oneChar) {
    if (command == u"right") {
        // Sets the boundary on the innermost open \left atom. The \left branch of atomForCommand()
        // later checks that boundary to see whether its body was closed properly.
        if (!m_currentInnerAtom) {
            setError(MTParseErrors::MissingLeft, QStringLiteral("Missing \\left"));
            return nullptr;
        }
        auto boundary = getBoundaryAtom(QStringLiteral("right"));
        if (!boundary) return nullptr;
        m_currentInnerAtom->setRightBoundary(boundary);
        return list;
    }
    if (auto infix = infixFractionCommands().constFind(command); infix != infixFractionCommands().cend()) {
        // An infix command takes all that was read before it and all that follows up to the end of
        // the group. A one-character argument has neither part.
        if (oneChar) {
            setError(MTParseErrors::InvalidCommand,
                     QStringLiteral("\\%1 cannot be used in a one-character argument; wrap it in braces, e.g. "
                                    "x^{a \\%1 b}")
                         .arg(command));
            return nullptr;
        }
        auto frac = std::make_shared<MTFraction>(infix->hasRule);
        frac->leftDelimiter = optStr(infix->leftDelim);
        frac->rightDelimiter = optStr(infix->rightDelim);
        // The list read so far becomes the numerator itself, so the caller must return the new
        // list and not go on adding to the old one.
        frac->numerator = list;
        // Passing on stopChar makes the denominator consume the closing character for the whole
        // group. In {a \over b} the nested call takes the }. With no stop character it ends at
        // \right, a cell separator, a row end or \end, whose effect is recorded before control
        // returns here.
        frac->denominator = buildInternal(false, stopChar);
        if (m_error) return nullptr;
        // Must be set after the denominator is read, because buildInternal() clears the flag on
        // entry.
        m_groupWasTransformedByStopCommand = true;
        return MTMathList::mathListWithAtoms({frac});
    }
    if (command == u"\\" || command == u"cr") {
        if (m_currentEnv) {
            // Raising the row count is how buildTable() learns that this cell was the last in its
            // row.
            m_currentEnv->numRows += 1;
            return list;
        }
        if (!bareTableAllowed()) return nullptr;
        // The list so far is a complete first row here, hence isRow is true; for & it is only a
        // first cell.
        auto table = buildTable(std::nullopt, std::nullopt, list, true);
        if (!table) return nullptr;
        return MTMathList::mathListWithAtoms({table});
    }
    if (command == u"end") {
        if (!m_currentEnv) {
            setError(MTParseErrors::MissingBegin, QStringLiteral("Missing \\begin"));
            return nullptr;
        }
        auto name = readEnvironment();
        if (!name) return nullptr;
        // Compares a string with an optional name. A table opened without \begin has no name, so
        // no \end can match it.
        if (name == m_currentEnv->envName()) {
            // Ends the cell loop in buildTable(); the list returned is the final cell.
            m_currentEnv->ended = true;
            return list;
        }
        setError(MTParseErrors::InvalidEnv, QStringLiteral("Begin environment name %1 does not match end name: %2")
                                                .arg(envText(m_currentEnv->envName()), *name));
        return nullptr;
    }
    return nullptr;
}

// A table without an environment is the whole input. Met inside a group, script, argument or
// \left body it would swallow the rest of the input and the closing character with it.
bool MTMathListBuilder::bareTableAllowed() {
    // Depth 1 is the call made by build(). Cells of a bare table run deeper, but by then an
    // environment is set and their separators do not come here.
    if (m_recursionDepth == 1) return true;
    setError(MTParseErrors::MismatchBraces, QStringLiteral("Mismatched braces."));
    return false;
}

bool MTMathListBuilder::applyModifier(const QString &modifier, const MTMathAtomPtr &atom) {
    // Returns true for both modifier names even when an error is set. The caller then continues,
    // and the error test at the top of its loop ends the parse.
    if (modifier != u"limits" && modifier != u"nolimits") return false;
    // The atom is null when the modifier comes first in a list, and that ends in the same error as
    // a wrong atom type.
    auto op = atom && atom->type() == MTMathAtomType::LargeOperator ? atomAs<MTLargeOperator>(atom) : nullptr;
    if (op)
        op->limits = modifier == u"limits";
    else
        setError(MTParseErrors::InvalidLimits, QStringLiteral("%1 can only be applied to an operator.").arg(modifier));
    return true;
}

// ---- commands and arguments

MTMathAtomPtr MTMathListBuilder::atomForCommand(const QString &command) {
    // Symbols are looked up first, so a symbol name takes precedence over an equal name in the
    // tables and branches below.
    if (auto atom = MTMathAtomFactory::atomForLatexSymbolName(command)) return atom;

    if (auto d = largeDelimiterCommands().constFind(command); d != largeDelimiterCommands().cend()) {
        // The delimiter is checked the same way as for \left, but only its nucleus is used; class
        // and size come from the table.
        auto boundary = getBoundaryAtom(command);
        if (!boundary) return nullptr;
        return std::make_shared<MTLargeDelimiter>(boundary->nucleus(), d->mathClass, d->size);
    }
    if (auto f = fractionMacroCommands().constFind(command); f != fractionMacroCommands().cend()) {
        auto frac = std::make_shared<MTFraction>(f->hasRule);
        frac->styleOverride = f->style;
        if (f->acceptsAlign) {
            MTFractionAlignment alignment = MTFractionAlignment::Center;
            // True means that a [ was consumed, not that the alignment was valid, so the error has
            // to be tested separately.
            if (readOptionalAlignment(&alignment)) {
                if (m_error) return nullptr;
                frac->numeratorAlignment = alignment;
            }
        }
        if (f->continued) frac->isContinuedFraction = true;
        // The two reads must stay in this order, since each takes the next argument from the
        // cursor. With \frac12 the numerator is 1 and the denominator is 2.
        frac->numerator = buildInternal(true);
        frac->denominator = buildInternal(true);
        frac->leftDelimiter = optStr(f->leftDelim);
        frac->rightDelimiter = optStr(f->rightDelim);
        return frac;
    }
    if (auto accent = MTMathAtomFactory::accentWithName(command)) {
        accent->innerList = buildInternal(true);
        return accent;
    }
    if (command == u"sqrt") {
        auto rad = std::make_shared<MTRadical>();
        // The optional degree must start directly after the command, as in \sqrt[3]{x}; no blanks
        // are skipped before the [. A ] inside braces within the degree does not end it, because
        // the nested group reads it.
        if (hasCharacters()) {
            if (getNextCharacter() == u'[')
                rad->degree = buildInternal(false, u']');
            else
                unlookCharacter();
        }
        rad->radicand = buildInternal(true);
        return rad;
    }
    if (command == u"left") {
        // Saved so that nested \left...\right pairs work: the inner \right must close the inner
        // atom, and the outer one becomes current again afterwards.
        auto saved = m_currentInnerAtom;
        auto inner = std::make_shared<MTInner>();
        m_currentInnerAtom = inner;
        auto left = getBoundaryAtom(QStringLiteral("left"));
        if (!left) return nullptr;
        inner->setLeftBoundary(left);
        inner->innerList = buildInternal(false);
        // The body can also end at the end of input or at a cell separator. The boundary is set
        // only by a \right that met this atom, so its absence shows that the pair was not closed.
        if (!inner->rightBoundary()) {
            setError(MTParseErrors::MissingRight, QStringLiteral("Missing \\right"));
            return nullptr;
        }
        m_currentInnerAtom = saved;
        return inner;
    }
    if (command == u"overline" || command == u"underline") {
        std::shared_ptr<MTInnerListAtom> line;
        if (command == u"overline")
            line = std::make_shared<MTOverLine>();
        else
            line = std::make_shared<MTUnderLine>();
        line->innerList = buildInternal(true);
        return line;
    }
    if (auto spec = MTMathAtomFactory::stackCommandSpec(command)) {
        auto stack = std::make_shared<MTMathStack>();
        // The spec supplies default constructions for above and below; arguments with role 1 or 2
        // replace them.
        stack->over = spec->overConstruction();
        stack->under = spec->underConstruction();
        // Roles are listed in the order the arguments are written. Role 0 is the base, 1 goes
        // above it and 2 below.
        for (quint64 role : spec->argRoles()) {
            auto arg = buildInternal(true);
            if (m_error) return nullptr;
            if (role == 0)
                stack->innerList = arg;
            else if (role == 1)
                stack->over = MTMathStackConstruction::mathListWithList(arg);
            else if (role == 2)
                stack->under = MTMathStackConstruction::mathListWithList(arg);
        }
        // Has to follow the loop, because an inherited class is derived from the base list, which
        // is known only after the arguments are read.
        stack->displayClass = spec->inheritsClass() ? MTMathAtomFactory::inheritedDisplayClassForBase(stack->innerList)
                                                    : spec->displayClass();
        return stack;
    }
    if (command == u"begin") {
        auto env = readEnvironment();
        if (!env) return nullptr;
        std::optional<QString> argument;
        // The argument must be taken before buildTable() starts, or its characters would be read
        // as the first cell.
        if (environmentsTakingArgument().contains(*env)) {
            argument = readEnvironmentArgument(*env);
            if (!argument) return nullptr;
        }
        // No first list is passed: the cells start after \begin, and atoms before it stay in the
        // outer list.
        return buildTable(env, argument, nullptr, false);
    }
    if (command == u"color" || command == u"textcolor" || command == u"colorbox") {
        auto color = readColor();
        if (!color) return nullptr;
        if (command == u"colorbox") {
            auto box = std::make_shared<MTMathColorbox>();
            box->colorString = *color;
            box->innerList = buildInternal(true);
            return box;
        }
        auto atom = std::make_shared<MTMathColor>();
        atom->colorString = *color;
        atom->innerList = buildInternal(true);
        return atom;
    }
    if (auto s = spacingCommands().constFind(command); s != spacingCommands().cend()) {
        // An optional star after \hspace is accepted and has no further effect. Any other
        // character is put back for the length.
        if (command == u"hspace") {
            skipSpaces();
            if (hasCharacters() && getNextCharacter() != u'*') unlookCharacter();
        }
        double mu = 0;
        if (!readDimensionIntoMu(&mu, *s, command)) return nullptr;
        return std::make_shared<MTMathSpace>(mu);
    }
    if (auto b = boxCommands().constFind(command); b != boxCommands().cend()) {
        auto box = std::make_shared<MTMathBox>();
        box->keepWidth = b->kW;
        box->keepHeight = b->kH;
        box->keepDepth = b->kD;
        box->drawChild = b->draw;
        box->hAlign = b->hAlign;
        box->strikeStyle = b->strike;
        if (b->synthParen) {
            // The box gets its measures from a parenthesis, so nothing is read from the input.
            box->innerList = MTMathList::mathListWithAtoms({MTMathAtomFactory::atomForCharacter(u'(')});
            return box;
        }
        // [t] drops the height and keeps the depth, and [b] does the opposite. Any other option is
        // read and ignored, which leaves the settings from the table. A [ without a matching ] is
        // an error.
        if (b->acceptsTB && hasCharacters()) {
            if (getNextCharacter() == u'[') {
                QString option;
                bool closed = false;
                while (hasCharacters()) {
                    const char16_t ch = getNextCharacter();
                    if (ch == u']') {
                        closed = true;
                        break;
                    }
                    option += QChar(ch);
                }
                if (!closed) {
                    setError(MTParseErrors::CharacterNotFound, QStringLiteral("Expected character not found: ]"));
                    return nullptr;
                }
                option = option.trimmed();
                if (option == u"t") {
                    box->keepHeight = false;
                    box->keepDepth = true;
                } else if (option == u"b") {
                    box->keepHeight = true;
                    box->keepDepth = false;
                }
            } else {
                unlookCharacter();
            }
        }
        box->innerList = buildInternal(true);
        return box;
    }
    setError(MTParseErrors::InvalidCommand, QStringLiteral("Invalid command \\%1").arg(command));
    return nullptr;
}

// Returns the delimiter's name without its backslash. "\|" becomes "||" so that the double bar
// stays distinct from a plain "|"; delimToString() reverses this. Nothing is returned at the end
// of input.
std::optional<QString> MTMathListBuilder::readDelimiter() {
    skipSpaces();
    if (!hasCharacters()) return std::nullopt;
    const char16_t ch = getNextCharacter();
    if (ch == u'\\') {
        const QString command = readCommand();
        return command == u"|" ? QStringLiteral("||") : command;
    }
    return QString(QChar(ch));
}

// Reads the next delimiter and turns it into a boundary atom. delimiterType is used only in the
// error messages, and a null result comes with an error set.
MTMathAtomPtr MTMathListBuilder::getBoundaryAtom(const QString &delimiterType) {
    auto delim = readDelimiter();
    if (!delim) {
        setError(MTParseErrors::MissingDelimiter, QStringLiteral("Missing delimiter for \\%1").arg(delimiterType));
        return nullptr;
    }
    auto boundary = MTMathAtomFactory::boundaryAtomForDelimiterName(*delim);
    if (!boundary) {
        setError(MTParseErrors::InvalidDelimiter,
                 QStringLiteral("Invalid delimiter for \\%1: %2").arg(delimiterType, *delim));
        return nullptr;
    }
    return boundary;
}

// Returns false, with nothing consumed, if no [ comes next. After a [ it returns true even on
// failure, so callers must look at m_error. *alignment is written only once the closing ] has been
// seen.
bool MTMathListBuilder::readOptionalAlignment(MTFractionAlignment *alignment) {
    if (!hasCharacters()) return false;
    if (getNextCharacter() != u'[') {
        unlookCharacter();
        return false;
    }
    const QString unterminated = QStringLiteral("Unterminated optional alignment for \\cfrac");
    if (!hasCharacters()) {
        setError(MTParseErrors::InvalidCommand, unterminated);
        return true;
    }
    const char16_t ch = getNextCharacter();
    MTFractionAlignment value;
    if (ch == u'c') {
        value = MTFractionAlignment::Center;
    } else if (ch == u'l') {
        value = MTFractionAlignment::Left;
    } else if (ch == u'r') {
        value = MTFractionAlignment::Right;
    } else {
        setError(MTParseErrors::InvalidCommand,
                 QStringLiteral("Invalid alignment for \\cfrac: '%1' (expected l, c, or r)").arg(QChar(ch)));
        return true;
    }
    if (!hasCharacters()) {
        setError(MTParseErrors::InvalidCommand, unterminated);
        return true;
    }
    const char16_t close = getNextCharacter();
    if (close != u']') {
        setError(MTParseErrors::InvalidCommand,
                 QStringLiteral("Expected ']' to close \\cfrac alignment, got '%1'").arg(QChar(close)));
        return true;
    }
    *alignment = value;
    return true;
}

// Reads {#rgb} or {#rrggbb} and returns the text with its # sign. Blanks are skipped before the #,
// but one after the digits becomes part of the text and makes the color invalid.
std::optional<QString> MTMathListBuilder::readColor() {
    if (!expectCharacter(u'{')) {
        setError(MTParseErrors::CharacterNotFound, QStringLiteral("Missing {"));
        return std::nullopt;
    }
    skipSpaces();
    QString color;
    while (hasCharacters()) {
        const char16_t ch = getNextCharacter();
        if (ch == u'}') {
            // Put back so that expectCharacter() below covers both outcomes, a closing brace or
            // the end of input.
            unlookCharacter();
            break;
        }
        color += QChar(ch);
    }
    if (!expectCharacter(u'}')) {
        setError(MTParseErrors::CharacterNotFound, QStringLiteral("Missing }"));
        return std::nullopt;
    }
    // The length test comes first and so protects front() from an empty string. "#f80" and
    // "#ff8800" pass; "f80" does not.
    bool valid = (color.size() == 4 || color.size() == 7) && color.front() == u'#';
    for (qsizetype i = 1; valid && i < color.size(); ++i) valid = isHexDigit(color[i].unicode());
    if (!valid) {
        setError(MTParseErrors::InvalidCommand, QStringLiteral("Invalid color: %1").arg(color));
        return std::nullopt;
    }
    return color;
}

// Reads a length with optional braces and sign, and converts it to mu. {-1.5em} gives sign -1,
// number 1.5 and factor 18, so *mu becomes -27. On failure an error is set and *mu is left alone.
bool MTMathListBuilder::readDimensionIntoMu(double *mu, bool allowEm, const QString &command) {
    skipSpaces();
    bool braced = false;
    if (hasCharacters()) {
        if (getNextCharacter() == u'{')
            braced = true;
        else
            unlookCharacter();
    }
    skipSpaces();
    double sign = 1;
    if (hasCharacters()) {
        const char16_t ch = getNextCharacter();
        if (ch == u'-')
            sign = -1;
        else if (ch != u'+')
            unlookCharacter();
    }
    QString number;
    // Only the first dot belongs to the number. ".5" and "2." are accepted, but a lone "." fails
    // because no digit was seen.
    bool digits = false, dot = false;
    while (hasCharacters()) {
        const char16_t ch = getNextCharacter();
        if (ch >= u'0' && ch <= u'9') {
            digits = true;
            number += QChar(ch);
        } else if (ch == u'.' && !dot) {
            dot = true;
            number += QChar(ch);
        } else {
            unlookCharacter();
            break;
        }
    }
    if (!digits) {
        setError(MTParseErrors::InvalidCommand, QStringLiteral("\\%1 expects a length").arg(command));
        return false;
    }
    skipSpaces();
    QString unit;
    // Takes exactly two characters, or fewer at the end of input, where the short unit then fails
    // the comparisons below.
    for (int i = 0; i < 2 && hasCharacters(); ++i) unit += QChar(getNextCharacter());
    double factor;
    if (unit == u"em") {
        if (!allowEm) {
            setError(MTParseErrors::InvalidCommand, QStringLiteral("\\%1 expects mu units").arg(command));
            return false;
        }
        // One em is 18 mu.
        factor = 18;
    } else if (unit == u"mu") {
        factor = 1;
    } else {
        setError(MTParseErrors::InvalidCommand,
                 QStringLiteral("\\%1 expects em or mu units, got: %2").arg(command, unit));
        return false;
    }
    // The closing brace is required only if an opening one was read; otherwise the character after
    // the unit is left for the caller.
    if (braced) {
        skipSpaces();
        if (!hasCharacters() || getNextCharacter() != u'}') {
            setError(MTParseErrors::InvalidCommand, QStringLiteral("\\%1 missing closing brace").arg(command));
            return false;
        }
    }
    *mu = factor * sign * number.toDouble();
    return true;
}

// Skips Unicode white space only, so a non-ASCII letter right after a text command is kept as its
// argument.
void MTMathListBuilder::skipTextArgumentSpaces() {
    while (hasCharacters()) {
        if (!QChar(getNextCharacter()).isSpace()) {
            unlookCharacter();
            return;
        }
    }
}

// Returns the plain text of a \text argument. With braces it reads to the matching }, otherwise it
// takes a single token. The result can be an empty string, as for {}, whereas nullopt means that
// an error was set.
std::optional<QString> MTMathListBuilder::readTextArgument() {
    skipTextArgumentSpaces();
    if (!hasCharacters()) {
        setError(MTParseErrors::CharacterNotFound, QStringLiteral("Missing argument for \\text*"));
        return std::nullopt;
    }
    const QString &escapable = MTTextAtom::latexEscapableCharacterSet();
    const char16_t first = getNextCharacter();
    if (first != u'{') return readUnbracedTextTokenStartingWith(first, escapable);

    QString text = QStringLiteral("");
    // Counts nested braces, which group but are not part of the text: {a{b}c} gives "abc".
    int depth = 0;
    while (true) {
        if (!hasCharacters()) {
            setError(MTParseErrors::MismatchBraces, QStringLiteral("Unmatched { in \\text* body"));
            return std::nullopt;
        }
        const char16_t ch = getNextCharacter();
        if (ch == u'$') {
            setError(MTParseErrors::InvalidCommand, QStringLiteral("$ is not allowed inside \\text*"));
            return std::nullopt;
        }
        if (ch == u'\\') {
            if (!hasCharacters()) {
                setError(MTParseErrors::MismatchBraces, QStringLiteral("Trailing \\ inside \\text*"));
                return std::nullopt;
            }
            const char16_t next = getNextCharacter();
            // Only an escaped blank or a character from the factory set is allowed after a
            // backslash. Commands are not run inside a braced text body.
            if (next == u' ' || escapable.contains(QChar(next))) {
                text += QChar(next);
                continue;
            }
            setError(MTParseErrors::InvalidCommand,
                     QStringLiteral("Unsupported escape \\%1 in \\text* body").arg(QChar(next)));
            return std::nullopt;
        }
        if (ch == u'{') {
            ++depth;
            continue;
        }
        if (ch == u'}') {
            if (depth == 0) break;
            --depth;
            continue;
        }
        text += QChar(ch);
    }
    return text;
}

// Reads one token, whose first character has already been consumed by the caller. It may be a
// plain character, an escape, or a symbol command that is replaced by its nucleus.
std::optional<QString> MTMathListBuilder::readUnbracedTextTokenStartingWith(char16_t first,
                                                                             const QString &escapableSet) {
    if (first == u'$') {
        setError(MTParseErrors::InvalidCommand, QStringLiteral("$ is not allowed inside \\text*"));
        return std::nullopt;
    }
    // These characters end the argument, so none was given. The character goes back before the
    // error is set.
    if (first == u'&' || first == u'^' || first == u'_' || first == u'}') {
        unlookCharacter();
        setError(MTParseErrors::CharacterNotFound, QStringLiteral("Missing argument for \\text*"));
        return std::nullopt;
    }
    if (first == u'\\') {
        if (!hasCharacters()) {
            setError(MTParseErrors::MismatchBraces, QStringLiteral("Trailing \\ after \\text*"));
            return std::nullopt;
        }
        const QString command = readCommand();
        if (command == u" ") return command;
        if (command.size() == 1 && escapableSet.contains(command[0])) return command;
        // A symbol without a nucleus has no text to show and falls through to the error.
        if (auto atom = MTMathAtomFactory::atomForLatexSymbolName(command); atom && !atom->nucleus().isEmpty())
            return atom->nucleus();
        setError(MTParseErrors::InvalidCommand, QStringLiteral("Unsupported command \\%1 as \\text* argument").arg(command));
        return std::nullopt;
    }
    QString token(QChar{first});
    // Characters above U+FFFF take two UTF-16 units. Both are taken together, so that the token is
    // not cut in the middle of a pair.
    if (QChar::isHighSurrogate(first) && hasCharacters()) {
        const char16_t next = getNextCharacter();
        if (QChar::isLowSurrogate(next))
            token += QChar(next);
        else
            unlookCharacter();
    }
    return token;
}

// ---- environments and tables

std::optional<QString> MTMathListBuilder::readEnvironment() {
    // Reads {name} for \begin and \end. Blanks around the name are allowed, but the name consists
    // of letters only; any other character before the } is reported as a missing brace.
    if (!expectCharacter(u'{')) {
        setError(MTParseErrors::CharacterNotFound, QStringLiteral("Missing {"));
        return std::nullopt;
    }
    skipSpaces();
    const QString name = readString();
    if (!expectCharacter(u'}')) {
        setError(MTParseErrors::CharacterNotFound, QStringLiteral("Missing }"));
        return std::nullopt;
    }
    return name;
}

// Reads the braced argument up to the first } and trims it. Its content is checked later, in
// buildTable() and interpretArrayColumnSpec().
std::optional<QString> MTMathListBuilder::readEnvironmentArgument(const QString &env) {
    const bool array = env == u"array";
    const QString alignedatMessage = QStringLiteral("alignedat requires a numeric argument, e.g. \\begin{alignedat}{2}");
    if (!expectCharacter(u'{')) {
        if (array)
            setError(MTParseErrors::MissingArraySpec, QStringLiteral("array environment requires a column specification"));
        else
            setError(MTParseErrors::InvalidCommand, alignedatMessage);
        return std::nullopt;
    }
    QString argument;
    while (hasCharacters()) {
        const char16_t ch = getNextCharacter();
        if (ch == u'}') {
            unlookCharacter();
            break;
        }
        argument += QChar(ch);
    }
    if (!expectCharacter(u'}')) {
        if (array)
            setError(MTParseErrors::InvalidArraySpec,
                     QStringLiteral("array column specification is missing a closing brace"));
        else
            setError(MTParseErrors::InvalidCommand, alignedatMessage);
        return std::nullopt;
    }
    return argument.trimmed();
}

// Reads cells until the environment ends and hands the rows to the factory. Without env it is a
// bare table that runs to the end of the input. firstList carries what was read before the & or
// row end that revealed the table, and isRow tells which of the two it was.
MTMathAtomPtr MTMathListBuilder::buildTable(const std::optional<QString> &env, const std::optional<QString> &argument,
                                            const MTMathListPtr &firstList, bool isRow) {
    // Tables can be nested, so the outer environment is kept and put back once the inner table is
    // done. Its own properties must be current before the first cell is read, as separators and
    // \hline act on them.
    auto saved = m_currentEnv;
    auto props = std::make_shared<MTEnvProperties>(env);
    props->argument = argument;
    m_currentEnv = props;

    MTTableRows rows(1);
    qint64 row = 0, column = 0;
    // After a row end the first row is complete and numRows must agree with row, otherwise the
    // next cell would look like the last one of a row. After & reading goes on in column 1 of row
    // 0.
    if (firstList) {
        rows[0].push_back(firstList);
        if (isRow) {
            props->numRows = 1;
            rows.emplace_back();
            row = 1;
        } else {
            column = 1;
        }
    }
    while (!props->ended && hasCharacters()) {
        auto cell = buildInternal(false);
        if (!cell) return nullptr;
        // The reference is used only before rows can grow below, since growing the vector may move
        // the rows.
        auto &cells = rows[size_t(row)];
        while (qint64(cells.size()) <= column) cells.push_back(MTMathList::make());
        cells[size_t(column)] = cell;
        if (props->numRows > row) {
            row = props->numRows;
            while (qint64(rows.size()) <= row) rows.emplace_back();
            column = 0;
        } else {
            ++column;
        }
    }
    // Only a named environment needs an \end; a bare table is complete when the input runs out.
    if (!props->ended && env) {
        setError(MTParseErrors::MissingEnd, QStringLiteral("Missing \\end"));
        return nullptr;
    }
    // A row end just before \end{array}, often followed by \hline, opens one more row without
    // content. It is removed so that it does not show up as a blank row. The test also holds for a
    // row with no cells at all.
    if (env == u"array" && !rows.empty()) {
        const auto &last = rows.back();
        const bool empty = std::all_of(last.begin(), last.end(),
                                       [](const MTMathListPtr &c) { return c->atoms().empty(); });
        if (empty) rows.pop_back();
    }
    if (env == u"alignedat") {
        const QString message = QStringLiteral("alignedat requires a numeric argument, e.g. \\begin{alignedat}{2}");
        const QString arg = argument.value_or(QString());
        bool numeric = !arg.isEmpty() && std::all_of(arg.begin(), arg.end(), [](QChar c) {
            return c.unicode() >= u'0' && c.unicode() <= u'9';
        });
        bool ok = false;
        // ok turns false if the digits do not fit into 64 bits. The bound of half the maximum
        // keeps 2 * n below from overflowing.
        const qint64 n = numeric ? arg.toLongLong(&ok) : 0;
        if (!numeric || !ok || n < 1 || n > std::numeric_limits<qint64>::max() / 2) {
            setError(MTParseErrors::InvalidCommand, message);
            return nullptr;
        }
        qint64 widest = 0;
        for (const auto &r : rows) widest = std::max(widest, qint64(r.size()));
        // Each declared pair stands for two columns, so {2} needs a widest row of 4 cells. Shorter
        // rows are accepted.
        if (widest != 2 * n) {
            setError(MTParseErrors::InvalidNumColumns,
                     QStringLiteral("alignedat declares {%1} (%2 columns) but a row has %3 columns")
                         .arg(n)
                         .arg(2 * n)
                         .arg(widest));
            return nullptr;
        }
    }

    MTError factoryError;
    MTMathAtomPtr table;
    if (env == u"array") {
        std::vector<MTColumnAlignment> alignments;
        std::vector<qint64> verticalLines;
        if (!interpretArrayColumnSpec(argument.value_or(QString()), alignments, verticalLines)) return nullptr;
        table = MTMathAtomFactory::arrayTableWithAlignments(alignments, &verticalLines, &props->hLines, rows,
                                                            &factoryError);
    } else {
        table = MTMathAtomFactory::tableWithEnvironment(env, rows, &factoryError);
    }
    // With the table finished, separators count for the outer environment again.
    if (table || m_error) {
        m_currentEnv = saved;
        return table;
    }
    // Passes the factory's complaint on as a parse error, using the same numeric code.
    if (factoryError.code != 0) setError(MTParseErrors(factoryError.code), factoryError.localizedDescription);
    return nullptr;
}

// Translates a column specification into alignments and line counts. There is one count before
// each column and one after the last: "|c||r" gives Center, Right and the counts 1, 2, 0.
// Alignments are appended, so the caller passes an empty vector.
bool MTMathListBuilder::interpretArrayColumnSpec(const QString &spec, std::vector<MTColumnAlignment> &alignments,
                                                 std::vector<qint64> &verticalLines) {
    verticalLines = {0};
    for (QChar c : spec) {
        switch (c.unicode()) {
        case u' ': case u'\t': case u'\n': case u'\r': break;
        case u'l':
            alignments.push_back(MTColumnAlignment::Left);
            verticalLines.push_back(0);
            break;
        case u'c':
            alignments.push_back(MTColumnAlignment::Center);
            verticalLines.push_back(0);
            break;
        case u'r':
            alignments.push_back(MTColumnAlignment::Right);
            verticalLines.push_back(0);
            break;
        // Adds to the gap after the latest column, or to the left edge if no column has been read
        // yet.
        case u'|': ++verticalLines.back(); break;
        default:
            setError(MTParseErrors::InvalidArraySpec, QStringLiteral("Unsupported array column specifier: %1").arg(c));
            return false;
        }
    }
    if (alignments.empty()) {
        setError(MTParseErrors::InvalidArraySpec, QStringLiteral("array environment must declare at least one column"));
        return false;
    }
    return true;
}

bool MTMathListBuilder::recordHorizontalLine() {
    if (!m_currentEnv || !m_currentEnv->envName() ||
        !environmentsAllowingHorizontalLines().contains(*m_currentEnv->envName())) {
        setError(MTParseErrors::InvalidCommand, QStringLiteral("\\hline is only valid inside an array environment"));
        return false;
    }
    const qint64 r = m_currentEnv->numRows;
    auto &lines = m_currentEnv->hLines;
    while (qint64(lines.size()) <= r) lines.push_back(0);
    ++lines[size_t(r)];
    return true;
}

// ---- the writer

const QHash<int, QString> &MTMathListBuilder::spaceToCommands() {
    // Keys are widths in mu: quad is one em, or 18, and qquad is 36. Since they are integers,
    // fractional widths have no entry.
    static const QHash<int, QString> t = {
        {3, QStringLiteral(",")},     {4, QStringLiteral(">")},  {5, QStringLiteral(";")},
        {-3, QStringLiteral("!")},    {18, QStringLiteral("quad")}, {36, QStringLiteral("qquad")},
    };
    return t;
}

const QHash<quint32, QString> &MTMathListBuilder::styleToCommands() {
    static const QHash<quint32, QString> t = {
        {0, QStringLiteral("displaystyle")},
        {1, QStringLiteral("textstyle")},
        {2, QStringLiteral("scriptstyle")},
        {3, QStringLiteral("scriptscriptstyle")},
    };
    return t;
}

// Writes a list as LaTeX, joining neighbours of equal font style into one style group. Two atoms
// of one style followed by a default one give \name{ab}c. A null list gives an empty string.
QString MTMathListBuilder::mathListToString(const MTMathListPtr &ml) {
    QString str;
    if (!ml) return str;
    MTFontStyle current = MTFontStyle::Default;
    for (const auto &atom : ml->atoms()) {
        if (atom->fontStyle() != current) {
            // The old group must be closed before a new one is opened, or the styles would nest.
            if (current != MTFontStyle::Default) str += u'}';
            if (atom->fontStyle() != MTFontStyle::Default)
                str += u'\\' + MTMathAtomFactory::fontNameForStyle(atom->fontStyle()) + u'{';
            current = atom->fontStyle();
        }
        atom->appendLaTeXToString(str);
        // Scripts go outside the style group: the parser styles what is read inside it.
        if ((atom->superScript() || atom->subScript()) && current != MTFontStyle::Default) {
            str += u'}';
            // The next atom is compared with the default style again, so one with the former style
            // opens a new group after the scripts.
            current = MTFontStyle::Default;
        }
        // Scripts are written with braces even for a single atom, so that a longer list is read
        // back as one argument.
        if (atom->superScript()) str += QStringLiteral("^{") + mathListToString(atom->superScript()) + u'}';
        if (atom->subScript()) str += QStringLiteral("_{") + mathListToString(atom->subScript()) + u'}';
    }
    // Closes the group still open when the last atom had a style and no scripts.
    if (current != MTFontStyle::Default) str += u'}';
    return str;
}

// Writes a boundary atom the way readDelimiter() expects it: the characters in the set as they
// are, "||" as "\|", and other names after a backslash. An atom without a delimiter name gives an
// empty string.
QString MTMathListBuilder::delimToString(const MTMathAtom &delim) {
    auto name = MTMathAtomFactory::delimiterNameForBoundaryAtom(delim);
    if (!name) return QString();
    static const QSet<QString> plain = {
        QStringLiteral("("), QStringLiteral(")"), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("<"),
        QStringLiteral(">"), QStringLiteral("|"), QStringLiteral("."), QStringLiteral("/"),
    };
    if (plain.contains(*name)) return *name;
    if (*name == u"||") return QStringLiteral("\\|");
    return u'\\' + *name;
}

}  // namespace pellix::mathengine
