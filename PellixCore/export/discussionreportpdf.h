#pragma once

#include "export/transcriptdates.h"
#include "store/storevalue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::exports {

// A discussion report drawn as A4 pages (595 by 842 points): a single column of text blocks
// under emoji headings with thin rules between the sections, and the footer on the last page.
// A block taller than the room left continues on the next page at a line boundary.
namespace DiscussionReportPDF {

inline constexpr double pageWidth = 595;
inline constexpr double pageHeight = 842;
inline constexpr double top = 50;
inline constexpr double bottomLimit = 792;

struct Document {
    struct Pair {
        QString text;
        QString by;
    };
    struct Contribution {
        QString agentName;
        QString summary;
        qint64 messageCount = 0;
    };
    struct ConsensusRow {
        QString claim;
        QString raisedBy;
        QString stances;  // "name: stance" entries joined with " | "; empty for none
    };

    QString threadTitle;
    QStringList participants;
    store::Date generatedAt;
    QString executiveSummary;
    QList<Pair> keyPoints;     // point, raised by
    QStringList decisions;
    QList<Pair> actionItems;   // item, assignee
    QList<Contribution> contributions;
    std::optional<QList<ConsensusRow>> consensus;  // none: the thread has no consensus data
};

// "DiscussionReport_", the title's first 30 characters with spaces as "_", ".pdf"; "/",
// control characters and NUL become "_", and the name is cut to 255 bytes.
QString fileName(const QString &threadTitle);

// The PDF bytes; empty when the PDF cannot be made.
QByteArray pdfBytes(const Document &document, const TranscriptDates &dates = {});

// Writes the PDF into the private export folder, replacing an earlier export of the same name;
// its path, or nothing.
std::optional<QString> render(const Document &document, const TranscriptDates &dates = {});

}  // namespace DiscussionReportPDF

}  // namespace pellix::exports
