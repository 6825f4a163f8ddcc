#pragma once

#include <QString>

namespace pellix::chatviews {

// How the reading views show and speak a formula. The typesetting views, built on this area,
// implement it and the host hands theirs in; without one a formula shows as its LaTeX in the
// monospaced style.
// The text an inline formula sits in: headings and table cells draw theirs at a size of their own.
enum class FormulaText { body, heading1, heading2, heading3, heading4, tableHeader, tableCell };
// What the formula size is multiplied by in that text (headings of level 4 to 6 are heading4).
double formulaScale(FormulaText text);
FormulaText headingFormulaText(int level);

class FormulaPresenter {
public:
    virtual ~FormulaPresenter() = default;
    // Rich-text markup of an inline formula inside a line of body text.
    virtual QString inlineMarkup(const QString &tex) const = 0;
    // The same inside another text; a presenter that draws every text alike keeps this one.
    virtual QString inlineMarkupIn(const QString &tex, FormulaText text) const {
        (void)text;
        return inlineMarkup(tex);
    }
    // The spoken form of a formula (never empty for a non-empty formula).
    virtual QString describe(const QString &tex) const = 0;
};

// The LaTeX source between dollar signs, monospaced; read out as written.
class SourceFormulaPresenter final : public FormulaPresenter {
public:
    QString inlineMarkup(const QString &tex) const override;
    QString describe(const QString &tex) const override { return tex; }
    static const SourceFormulaPresenter &instance();
};

}  // namespace pellix::chatviews
