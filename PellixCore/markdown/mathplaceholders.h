#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace pellix::markdown {

// The attribute that marks an inline formula run; its value is the formula's LaTeX.
struct InlineMathAttribute {
    static constexpr const char *name = "pellix.inlineMath";
};

// Inline formulas hidden from the Markdown grammar: each one's place in the text holds
// U+E000, its zero-based index in decimal, U+E001.
struct MathPlaceholders {
    static constexpr char16_t open = u'\uE000';
    static constexpr char16_t close = u'\uE001';

    QStringList formulas;

    static const MathPlaceholders &empty();
    static QString placeholder(qsizetype index);

    struct Piece {
        enum class Kind { Text, Formula };
        Kind kind = Kind::Text;
        QString value;  // the text, or the formula's LaTeX
        static Piece ofText(QString t) { return {Kind::Text, std::move(t)}; }
        static Piece ofFormula(QString f) { return {Kind::Formula, std::move(f)}; }
        bool operator==(const Piece &) const = default;
    };
    // Cuts text at valid placeholders; anything else, malformed placeholders included, stays text.
    static std::vector<Piece> pieces(const QString &text, const QStringList &formulas);
};

}  // namespace pellix::markdown
