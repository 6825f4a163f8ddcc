#pragma once

#include <QByteArray>
#include <QString>

namespace pellix::documenttext::PDFText {

// The text of every page through poppler in its reading-order layout (the one `pdftotext`
// uses by default), each page followed by a line feed. A locked document is not read at all
// (no page count either).
struct Pages {
    bool opened = false;
    bool locked = false;
    int pageCount = 0;
    QString text;
};

// Never throws; quiet on standard error.
Pages read(const QByteArray &bytes);

}  // namespace pellix::documenttext::PDFText
