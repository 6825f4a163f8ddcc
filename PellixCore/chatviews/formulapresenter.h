#pragma once

#include <QString>

namespace pellix::chatviews {

// How the reading views show and speak a formula. The typesetting views, built on this area,
// implement it and the host hands theirs in; without one a formula shows as its LaTeX in the
// monospaced style.
class FormulaPresenter {
public:
    virtual ~FormulaPresenter() = default;
    // Rich-text markup of an inline formula inside a line of text.
    virtual QString inlineMarkup(const QString &tex) const = 0;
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
