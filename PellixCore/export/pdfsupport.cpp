/*
 * Sets up a QPdfWriter for pages measured in points and shortens strings to a UTF-8 byte limit.
 */
#include "export/pdfsupport.h"

#include <QPageSize>
#include <QPdfWriter>
#include <QTextBoundaryFinder>

namespace pellix::exports::PDFSupport {

void setUpA4(QPdfWriter &writer, const QString &title) {
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Pellix"));
}

QString graphemesWithinBytes(const QString &text, qsizetype maxBytes) {
    if (text.toUtf8().size() <= maxBytes) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    // toNextBoundary() gives -1 past the end. With maxBytes 4, "aéé" (1 + 2 + 2 bytes,
    // precomposed) is cut to "aé".
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        if (QStringView(text).first(next).toUtf8().size() > maxBytes) break;
        cut = next;
    }
    return text.first(cut);
}

}  // namespace pellix::exports::PDFSupport
