#pragma once

#include <QString>

#include <vector>

namespace pellix::markdown {

// A piece of text as the math segmenter cuts it.
struct MathSegment {
    enum class Kind { Text, Inline, Display, PendingDisplay };
    Kind kind = Kind::Text;
    QString text;   // the text, or the formula's LaTeX without delimiters
    QString source; // for formulas: the source as written, delimiters included (not compared)
    static MathSegment ofText(QString t) { return {Kind::Text, std::move(t), {}}; }
    static MathSegment ofInline(QString t, QString src = {}) { return {Kind::Inline, std::move(t), std::move(src)}; }
    static MathSegment ofDisplay(QString t, QString src = {}) { return {Kind::Display, std::move(t), std::move(src)}; }
    static MathSegment ofPendingDisplay(QString t) { return {Kind::PendingDisplay, std::move(t), {}}; }
    bool operator==(const MathSegment &o) const { return kind == o.kind && text == o.text; }
};

// Finds LaTeX formulas in reply text without mistaking prices, escaped dollars or code for
// math. Positions and lengths count grapheme clusters.
struct MathSegmenter {
    static constexpr qsizetype maxInlineLength = 500;
    static constexpr qsizetype maxDisplayLength = 8000;
    static std::vector<MathSegment> segments(const QString &text, bool streaming);

    // The single-dollar rule for text already cut at its closing dollar: whether "$" content "$"
    // followed by `following` is an inline formula (the caller checks the character before the
    // opening dollar, and that content holds no line break, backtick or unescaped dollar).
    static bool isInlineFormula(const QString &content, QStringView following);
};

}  // namespace pellix::markdown
