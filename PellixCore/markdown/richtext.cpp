/*
 * Text is built through a single append that keeps the runs merged, and the readers walk those
 * runs in order without changing them.
 */
#include "markdown/richtext.h"

namespace pellix::markdown {

RichText::RichText(const QString &plain, const RichAttributes &attributes) { append(plain, attributes); }

QString RichText::plainText() const {
    QString out;
    out.reserve(length());
    for (const RichRun &run : m_runs) out += run.text;
    return out;
}

qsizetype RichText::length() const {
    qsizetype n = 0;
    // Counts UTF-16 units, so an emoji outside the BMP adds 2.
    for (const RichRun &run : m_runs) n += run.text.size();
    return n;
}

void RichText::append(const QString &text, const RichAttributes &attributes) {
    // An empty run would make isEmpty() false and break run-by-run equality.
    if (text.isEmpty()) return;
    if (!m_runs.empty() && m_runs.back().attributes == attributes) {
        m_runs.back().text += text;
        return;
    }
    m_runs.push_back(RichRun{text, attributes});
}

void RichText::append(const RichText &other) {
    // Going run by run lets the first one merge into the last run here.
    for (const RichRun &run : other.m_runs) append(run.text, run.attributes);
}

std::vector<RichText::MathPiece> RichText::splittingInlineMath() const {
    std::vector<MathPiece> pieces;
    RichText pending;
    for (const RichRun &run : m_runs) {
        if (run.attributes.inlineMath) {
            // The exchange leaves pending empty for the text after the formula; "a", formula, "b"
            // gives three pieces.
            if (!pending.isEmpty()) pieces.push_back(MathPiece::ofText(std::exchange(pending, {})));
            // Only the LaTeX is passed on; the run's own text is dropped.
            pieces.push_back(MathPiece::ofFormula(*run.attributes.inlineMath));
        } else {
            pending.append(run.text, run.attributes);
        }
    }
    if (!pending.isEmpty()) pieces.push_back(MathPiece::ofText(std::move(pending)));
    return pieces;
}

bool RichText::containsInlineMath() const {
    for (const RichRun &run : m_runs)
        if (run.attributes.inlineMath) return true;
    return false;
}

}  // namespace pellix::markdown
