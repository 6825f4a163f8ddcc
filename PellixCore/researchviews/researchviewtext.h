#pragma once

#include "research/researchpipeline.h"
#include "research/researchreport.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace pellix::researchviews {

// The date and time as the lists show them: abbreviated date, short time, the user's locale.
QString shortDateTime(const QDateTime &when);

// "Quick · 3 questions · up to 6 sources".
QString depthEntry(research::ResearchReport::Depth depth);

// "Planning sub-questions…", "Researching 1/3…", "Writing the report…", "Done".
QString stageText(const research::ResearchProgress &progress);
// "4 sources · 2 model calls".
QString progressCounts(const research::ResearchProgress &progress);

// "<date> · web · Quick · 3 sources[ · 2 unverified][ · compared]".
QString reportCaption(const research::ResearchReport &report);

struct ReportBlock {
    bool heading = false;
    QString text;  // a heading without its "#" marks; a paragraph as written

    bool operator==(const ReportBlock &) const = default;
};
// Lines trimmed of spaces and tabs; blank lines end paragraphs; a "#" line is a block of its own.
QList<ReportBlock> splitBlocks(const QString &markdown);
// A paragraph as escaped rich text with its safe links only.
QString paragraphMarkup(const QString &paragraph);

struct SourceRow {
    QString number;    // "[3]"
    QString link;      // an http or https address; empty: the title shows as text
    QString title;     // the link's label or the title
    QString detail;    // the address, or "From your files · <document>"
    QString retrieved; // "Retrieved <date>"

    bool operator==(const SourceRow &) const = default;
};
SourceRow sourceRow(const research::ResearchSource &source);

}  // namespace pellix::researchviews
