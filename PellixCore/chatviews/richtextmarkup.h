#pragma once

#include "chatviews/formulapresenter.h"
#include "markdown/richtext.h"

#include <QColor>
#include <QString>

namespace pellix::chatviews {

// Qt rich-text markup of a run list: emphasis, code, strike-through, safe links, formulas
// through the presenter. Every character of the text is escaped. A valid `link` colours the
// links: Qt's rich text draws them in the application palette's link colour, not the item's.
QString richTextMarkup(const markdown::RichText &text, const FormulaPresenter &formulas,
                       FormulaText where = FormulaText::body, const QColor &link = {});

// The text itself when plain text shows it as its markup does: one unstyled run, with no
// whitespace the markup would fold (line breaks, tabs, runs of spaces, spaces at either end).
// Empty otherwise. Plain text is laid out at a fraction of rich text's cost.
QString plainForm(const markdown::RichText &text);

// The text read aloud: runs as they are, each formula as a space, its description and a space.
QString spokenForm(const markdown::RichText &text, const FormulaPresenter &formulas);

}  // namespace pellix::chatviews
