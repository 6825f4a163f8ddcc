/*
 * Turns a parsed run list into Qt rich-text markup, a plain string or text for speech. Markup and
 * speech hand formulas to the FormulaPresenter passed in; SourceFormulaPresenter shows the TeX
 * source itself in monospace. plainForm returns an empty string when markup is needed, so a caller
 * can try it first and fall back to richTextMarkup.
 */
#include "chatviews/richtextmarkup.h"

namespace pellix::chatviews {

using markdown::InlineIntent;

namespace {
QString escaped(const QString &text) {
    // Escape before adding the break tags, or their own angle brackets would be escaped and shown
    // as text.
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return out;
}
}  // namespace

QString SourceFormulaPresenter::inlineMarkup(const QString &tex) const {
    return QStringLiteral("<span style=\"font-family:monospace\">$") + escaped(tex) + QStringLiteral("$</span>");
}

const SourceFormulaPresenter &SourceFormulaPresenter::instance() {
    static const SourceFormulaPresenter presenter;
    return presenter;
}

double formulaScale(FormulaText text) {
    switch (text) {
    case FormulaText::heading1: return 1.3;
    case FormulaText::heading2: return 1.18;
    case FormulaText::heading3: return 1.08;
    case FormulaText::tableHeader:
    case FormulaText::tableCell: return 0.94;
    case FormulaText::body:
    case FormulaText::heading4: break;
    }
    return 1;
}

FormulaText headingFormulaText(int level) {
    switch (level) {
    case 1: return FormulaText::heading1;
    case 2: return FormulaText::heading2;
    case 3: return FormulaText::heading3;
    // Level 4 and deeper, but also 0 or less, end up here.
    default: return FormulaText::heading4;
    }
}

QString richTextMarkup(const markdown::RichText &text, const FormulaPresenter &formulas, FormulaText where,
                       const QColor &link) {
    const QString linkStyle =
        link.isValid() ? QStringLiteral(" style=\"color:%1\"").arg(link.name(QColor::HexRgb)) : QString();
    QString out;
    for (const auto &run : text.runs()) {
        const auto &a = run.attributes;
        // A formula's markup goes in unescaped, so the presenter must escape the TeX itself. The
        // run's other styles and its link are skipped.
        if (a.inlineMath) {
            out += where == FormulaText::body ? formulas.inlineMarkup(*a.inlineMath)
                                              : formulas.inlineMarkupIn(*a.inlineMath, where);
            continue;
        }
        QString piece = escaped(run.text);
        // Each style wraps the piece built so far, from code innermost to the link outermost, so
        // the tags nest correctly when several flags are set.
        if (a.intent.testFlag(InlineIntent::Code))
            piece = QStringLiteral("<span style=\"font-family:monospace\">") + piece + QStringLiteral("</span>");
        if (a.intent.testFlag(InlineIntent::Emphasized)) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (a.intent.testFlag(InlineIntent::StronglyEmphasized))
            piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (a.intent.testFlag(InlineIntent::Strikethrough))
            piece = QStringLiteral("<s>") + piece + QStringLiteral("</s>");
        // Percent-encoding makes the address a valid URL; HTML escaping then keeps an ampersand or
        // quote in it from breaking the attribute.
        if (!a.link.isEmpty())
            piece = QStringLiteral("<a href=\"") + a.link.toString(QUrl::FullyEncoded).toHtmlEscaped() +
                    QStringLiteral("\"") + linkStyle + QStringLiteral(">") + piece + QStringLiteral("</a>");
        out += piece;
    }
    return out;
}

QString plainForm(const markdown::RichText &text) {
    // An empty run list also ends here.
    if (text.runs().size() != 1) return {};
    const auto &run = *text.runs().begin();
    if (run.attributes != markdown::RichAttributes{}) return {};
    const QString &t = run.text;
    if (t.isEmpty() || t.front().isSpace() || t.back().isSpace()) return {};
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        // t[i + 1] stays in range because the last character was found above not to be a space. "a
        // b" passes; with two spaces it fails at i = 1.
        if (c.isSpace() && (c != QLatin1Char(' ') || t[i + 1].isSpace())) return {};
    }
    return t;
}

QString spokenForm(const markdown::RichText &text, const FormulaPresenter &formulas) {
    QString out;
    for (const auto &piece : text.splittingInlineMath()) {
        if (piece.kind == markdown::RichText::MathPiece::Kind::Text)
            out += piece.text.plainText();
        else
            out += QLatin1Char(' ') + formulas.describe(piece.latex) + QLatin1Char(' ');
    }
    return out;
}

}  // namespace pellix::chatviews
