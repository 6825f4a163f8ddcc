#pragma once

#include "markdown/chunkedsequence.h"

#include <QFlags>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace pellix::markdown {

// The inline styles a run can carry; an empty set means no intent at all.
enum class InlineIntent : quint8 {
    Emphasized = 1 << 0,
    StronglyEmphasized = 1 << 1,
    Code = 1 << 2,
    Strikethrough = 1 << 3,
};
Q_DECLARE_FLAGS(InlineIntents, InlineIntent)
Q_DECLARE_OPERATORS_FOR_FLAGS(InlineIntents)

struct RichAttributes {
    InlineIntents intent;
    QUrl link;                          // empty: no link
    std::optional<QString> inlineMath;  // the LaTeX of an inline formula run
    bool operator==(const RichAttributes &) const = default;
};

struct RichRun {
    QString text;
    RichAttributes attributes;
    bool operator==(const RichRun &) const = default;
};

// Styled text as a list of runs. Runs are kept maximal (an appended run with the same
// attributes as the last one is merged into it) and never empty, so comparing the runs
// compares characters and attributes, however the text was put together. The runs are kept in
// shared chunks: a copy of a long text that grows on (a paragraph while it streams) copies at
// most one chunk of them.
class RichText {
public:
    RichText() = default;
    explicit RichText(const QString &plain, const RichAttributes &attributes = {});

    const ChunkedSequence<RichRun> &runs() const { return m_runs; }
    QString plainText() const;
    qsizetype length() const;
    bool isEmpty() const { return m_runs.empty(); }

    void append(const QString &text, const RichAttributes &attributes = {});
    void append(const RichText &other);

    bool operator==(const RichText &) const = default;

    // An inline formula or a stretch of ordinary text, for views that typeset formulas.
    struct MathPiece;
    // Ordinary runs are gathered into text pieces (never empty); each formula run is a piece.
    std::vector<MathPiece> splittingInlineMath() const;
    bool containsInlineMath() const;

private:
    ChunkedSequence<RichRun> m_runs;
};

struct RichText::MathPiece {
    enum class Kind { Text, Formula };
    Kind kind = Kind::Text;
    RichText text;  // Text
    QString latex;  // Formula
    static MathPiece ofText(RichText t) { return {Kind::Text, std::move(t), {}}; }
    static MathPiece ofFormula(QString f) { return {Kind::Formula, {}, std::move(f)}; }
    bool operator==(const MathPiece &) const = default;
};

}  // namespace pellix::markdown
