/*
 * Maps LaTeX names to math atoms, accents, delimiters and styles, and maps them back again,
 * without ever creating a factory object. Forward lookups such as atomForLatexSymbolName turn a
 * name into an atom, while reverse lookups such as latexSymbolNameForAtom give the LaTeX writers
 * the name to print, or no value when there is none. Tables, fractions, radicals and stacks are
 * assembled here from lists that are handed in. The lookup tables are the only state and are
 * shared by all callers. A change to a forward table has to keep its reverse lookup in step, or
 * written formulas stop matching what was read.
 */
#pragma once

#include "mtmathatom.h"
#include "mtparseerror.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace pellix::mathengine {

// The engine's named symbols.
inline constexpr char16_t MTSymbolMultiplication[] = u"\u00D7";
// These constants are null-terminated UTF-16 strings rather than single characters, so they can be
// compared with or appended to a QString directly.
inline constexpr char16_t MTSymbolDivision[] = u"\u00F7";
inline constexpr char16_t MTSymbolFractionSlash[] = u"\u2044";
inline constexpr char16_t MTSymbolWhiteSquare[] = u"\u25A1";
inline constexpr char16_t MTSymbolBlackSquare[] = u"\u25A0";
inline constexpr char16_t MTSymbolLessEqual[] = u"\u2264";
inline constexpr char16_t MTSymbolGreaterEqual[] = u"\u2265";
inline constexpr char16_t MTSymbolNotEqual[] = u"\u2260";
inline constexpr char16_t MTSymbolSquareRoot[] = u"\u221A";
inline constexpr char16_t MTSymbolCubeRoot[] = u"\u221B";
inline constexpr char16_t MTSymbolInfinity[] = u"\u221E";
inline constexpr char16_t MTSymbolAngle[] = u"\u2220";
inline constexpr char16_t MTSymbolDegree[] = u"\u00B0";

// One stack command: what goes over and under the base and how its arguments are read.
class MTMathStackCommandSpec {
public:
    // The pointers and the role vector are taken by value and moved into the members. Members are
    // initialised in declaration order, which is why the flag comes first here although it is the
    // last parameter.
    MTMathStackCommandSpec(MTMathStackConstructionPtr over, MTMathStackConstructionPtr under,
                           MTMathAtomType displayClass, std::vector<quint64> argRoles, bool inheritsClass)
        : m_inheritsClass(inheritsClass), m_over(std::move(over)), m_under(std::move(under)),
          m_displayClass(displayClass), m_argRoles(std::move(argRoles)) {}
    bool inheritsClass() const { return m_inheritsClass; }
    const MTMathStackConstructionPtr &overConstruction() const { return m_over; }
    const MTMathStackConstructionPtr &underConstruction() const { return m_under; }
    MTMathAtomType displayClass() const { return m_displayClass; }
    const std::vector<quint64> &argRoles() const { return m_argRoles; }  // 0 base, 1 over, 2 under

private:
    // With no setters and a shared pointer to const as the usual handle, a spec can be handed to
    // many callers without one changing it for the others.
    bool m_inheritsClass;
    MTMathStackConstructionPtr m_over;
    MTMathStackConstructionPtr m_under;
    MTMathAtomType m_displayClass;
    std::vector<quint64> m_argRoles;
};
using MTMathStackCommandSpecPtr = std::shared_ptr<const MTMathStackCommandSpec>;

using MTTableRows = std::vector<std::vector<MTMathListPtr>>;

// The LaTeX vocabulary of the engine. Tables are built once on first use; only the symbol
// table grows (addLatexSymbol, from one thread before typesetting starts).
class MTMathAtomFactory {
public:
    // Deleted because the class is only a scope for static functions; an instance would hold
    // nothing.
    MTMathAtomFactory() = delete;

    static MTMathAtomPtr times();
    static MTMathAtomPtr divide();
    static MTMathAtomPtr placeholder();
    static std::shared_ptr<MTFraction> placeholderFraction();
    static std::shared_ptr<MTRadical> placeholderRadical();
    static std::shared_ptr<MTRadical> placeholderSquareRoot();
    static std::shared_ptr<MTLargeOperator> operatorWithName(const QString &name, bool limits);

    static MTMathAtomPtr atomForCharacter(char16_t ch);
    static MTMathListPtr mathListForCharacters(const QString &chars);
    static MTMathAtomPtr atomForLatexSymbolName(const QString &symbolName);
    // The atom writer prints the raw nucleus when this gives no value. Names come without the
    // backslash, which the writer adds.
    static std::optional<QString> latexSymbolNameForAtom(const MTMathAtom &atom);
    // The table is a QHash, and an insert may rehash it, so iterators and references into
    // supportedLatexSymbols() must not be held across a call.
    static void addLatexSymbol(const QString &name, const MTMathAtomPtr &atom);
    static QStringList supportedLatexSymbolNames();

    static const QHash<QString, MTMathAtomPtr> &supportedLatexSymbols();
    static const QHash<QString, QString> &aliases();
    static const QHash<QString, QString> &accents();
    static const QHash<QString, QString> &delimiters();
    static const QHash<QString, MTFontStyle> &fontStyles();
    static const QHash<QString, MTTextStyle> &textStyles();
    static const QHash<QString, MTMathStackCommandSpecPtr> &stackCommands();
    static const QHash<QString, QString> &stackCommandReverseTable();

    static std::shared_ptr<MTAccent> accentWithName(const QString &accentName);
    // No value tells the accent writer to print just the braced content.
    static std::optional<QString> accentName(const MTAccent &accent);
    static MTMathAtomPtr boundaryAtomForDelimiterName(const QString &delimName);
    static std::optional<QString> delimiterNameForBoundaryAtom(const MTMathAtom &boundary);

    static std::optional<MTFontStyle> fontStyleWithName(const QString &fontName);
    static QString fontNameForStyle(MTFontStyle fontStyle);
    static std::optional<MTTextStyle> textStyleWithName(const QString &name);
    // Returns a plain string, so a caller has no sign of a missing name to test; the text writer
    // puts it straight between a backslash and an opening brace.
    static QString commandNameForTextStyle(MTTextStyle style);

    static std::shared_ptr<MTFraction> fractionWithNumerator(const MTMathListPtr &num, const MTMathListPtr &denom);
    static std::shared_ptr<MTFraction> fractionWithNumeratorStr(const QString &numStr, const QString &denomStr);

    // A table (or an inner atom around one), or none with the error written when error is given.
    static MTMathAtomPtr tableWithEnvironment(const std::optional<QString> &env, const MTTableRows &rows,
                                              MTError *error);
    static MTMathAtomPtr arrayTableWithAlignments(const std::vector<MTColumnAlignment> &alignments,
                                                  const std::vector<qint64> *verticalLines,
                                                  const std::vector<qint64> *horizontalLines,
                                                  const MTTableRows &rows, MTError *error);

    // Hands out the shared read-only description of a command, whereas stackAtomForCommand returns
    // a stack the caller may modify.
    static MTMathStackCommandSpecPtr stackCommandSpec(const QString &name);
    static std::shared_ptr<MTMathStack> stackAtomForCommand(const QString &name);
    static MTMathAtomType inheritedDisplayClassForBase(const MTMathListPtr &base);
    // The reverse of the command lookup, used when a stack does not have lists both above and
    // below. No value leaves only the base in the written text.
    static std::optional<QString> stackCommandForStack(const MTMathStack &stack);
};

}  // namespace pellix::mathengine
