/*
 * Declares a parser that keeps its whole state in the object: the input text, a reading place, the
 * current inner atom, environment and font style, a depth count and an optional error. The private
 * readers take no position argument, so they can share their place in the text only through
 * m_currentChar. build() returns a list pointer and error() exposes the stored error, while the
 * static functions can be called without a builder.
 */
#pragma once

#include "mtmathatom.h"
#include "mtparseerror.h"

#include <QHash>

#include <optional>

namespace pellix::mathengine {

// Turns one LaTeX math-mode string into a math list, and writes lists back as LaTeX.
// Bad LaTeX never throws: it ends as an error value (codes 1 to 18). A builder serves one string.
class MTMathListBuilder {
public:
    explicit MTMathListBuilder(const QString &str);  // initWithString:

    MTMathListPtr build();
    // Returns a reference into the builder, so it must not outlive the builder.
    const std::optional<MTError> &error() const { return m_error; }

    static MTMathListPtr buildFromString(const QString &str);
    static MTMathListPtr buildFromString(const QString &str, MTError *error);
    static QString mathListToString(const MTMathListPtr &ml);
    static QString delimToString(const MTMathAtom &delim);
    static const QHash<int, QString> &spaceToCommands();
    static const QHash<quint32, QString> &styleToCommands();

    // The most list-building calls that may run at once.
    static constexpr qint64 kMaxRecursionDepth = 150;

private:
    // reading primitives
    bool hasCharacters() const { return m_currentChar < m_length; }
    char16_t getNextCharacter();
    void unlookCharacter();
    void skipSpaces();
    bool expectCharacter(char16_t ch);
    QString readString();
    QString readCommand();

    MTMathListPtr buildInternal(bool oneCharOnly, char16_t stopChar = 0);
    MTMathListPtr stopCommand(const QString &command, const MTMathListPtr &list, char16_t stopChar, bool oneChar);
    bool applyModifier(const QString &modifier, const MTMathAtomPtr &atom);
    bool bareTableAllowed();
    void setError(MTParseErrors code, const QString &message);

    // commands and arguments
    MTMathAtomPtr atomForCommand(const QString &command);
    MTMathAtomPtr getBoundaryAtom(const QString &delimiterType);
    // An absent value is distinct from an empty string, so test the optional itself and not the
    // text.
    std::optional<QString> readDelimiter();
    bool readOptionalAlignment(MTFractionAlignment *alignment);
    std::optional<QString> readColor();
    bool readDimensionIntoMu(double *mu, bool allowEm, const QString &command);
    std::optional<QString> readTextArgument();
    std::optional<QString> readUnbracedTextTokenStartingWith(char16_t first, const QString &escapableSet);
    void skipTextArgumentSpaces();

    // environments and tables
    std::optional<QString> readEnvironment();
    std::optional<QString> readEnvironmentArgument(const QString &env);
    MTMathAtomPtr buildTable(const std::optional<QString> &env, const std::optional<QString> &argument,
                             const MTMathListPtr &firstList, bool isRow);
    bool interpretArrayColumnSpec(const QString &spec, std::vector<MTColumnAlignment> &alignments,
                                  std::vector<qint64> &verticalLines);
    bool recordHorizontalLine();

    // Members are initialised in the order declared here, so m_input exists before m_chars and
    // m_length are set.
    QString m_input;
    const char16_t *m_chars;
    // Counts UTF-16 units. With m_length 3, hasCharacters() holds for 0, 1 and 2.
    qint64 m_currentChar = 0;
    qint64 m_length;
    std::shared_ptr<MTInner> m_currentInnerAtom;
    std::shared_ptr<MTEnvProperties> m_currentEnv;
    MTFontStyle m_currentFontStyle = MTFontStyle::Default;
    // A depth, not a running total: kMaxRecursionDepth limits calls that are active together.
    qint64 m_recursionDepth = 0;
    bool m_groupWasTransformedByStopCommand = false;
    std::optional<MTError> m_error;
};

}  // namespace pellix::mathengine
