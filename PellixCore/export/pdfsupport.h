#pragma once

#include <QString>

class QPdfWriter;

namespace pellix::exports::PDFSupport {

// A4 at 72 dpi (one device unit a point), no margins, the title and "Pellix" as creator.
void setUpA4(QPdfWriter &writer, const QString &title);

// The longest prefix of whole grapheme clusters that takes at most maxBytes of UTF-8.
QString graphemesWithinBytes(const QString &text, qsizetype maxBytes);

}  // namespace pellix::exports::PDFSupport
