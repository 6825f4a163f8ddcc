#pragma once

#include "documenttext/documenttextextractor.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellix::documenttext::PDFText {

// The text of every page through poppler in its reading-order layout (the one `pdftotext`
// uses by default), each page followed by a line feed. A locked document is not read at all
// (no page count either).
struct Pages {
    bool opened = false;
    bool locked = false;
    int pageCount = 0;
    QString text;
    // Why the document was not read through: its streams expand past the budget's bytes, or
    // the budget ran out between pages.
    std::optional<QString> refusal;
};

// Never throws; quiet on standard error.
Pages read(const QByteArray &bytes,
           const DocumentTextExtractor::Budget &budget = DocumentTextExtractor::Budget::standard());

// The sentence when the file's compressed streams expand to more than maxDecodedBytes in all
// (or the budget runs out while they are counted); nothing when poppler may read it. Every
// stream that inflates is counted, whatever its dictionary says, layer by layer, so a filter
// named indirectly or a stream compressed twice is no way around it.
std::optional<QString> expansionRefusal(const QByteArray &bytes, const DocumentTextExtractor::Budget &budget);

}  // namespace pellix::documenttext::PDFText
