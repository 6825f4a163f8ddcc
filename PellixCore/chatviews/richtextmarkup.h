#pragma once

#include "chatviews/formulapresenter.h"
#include "markdown/richtext.h"

#include <QString>

namespace pellix::chatviews {

// Qt rich-text markup of a run list: emphasis, code, strike-through, safe links, formulas
// through the presenter. Every character of the text is escaped.
QString richTextMarkup(const markdown::RichText &text, const FormulaPresenter &formulas,
                       FormulaText where = FormulaText::body);

// The text read aloud: runs as they are, each formula as a space, its description and a space.
QString spokenForm(const markdown::RichText &text, const FormulaPresenter &formulas);

}  // namespace pellix::chatviews
