#pragma once

#include "documenttext/documenttextextractor.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The format readers behind DocumentTextExtractor::extract; each ends in finish().
namespace pellix::documenttext::detail {

using Outcome = DocumentTextExtractor::Outcome;

Outcome readPDF(const QByteArray &bytes);
Outcome readWord(const QByteArray &archive);
// The failure of a Word archive that cannot be opened or read.
QString wordOpenFailure(const QString &why);
Outcome readHTML(const QByteArray &bytes);
Outcome readRichText(const QByteArray &bytes);
Outcome readEmail(const QByteArray &bytes);

// The text of an HTML document or fragment: script and style dropped, character references
// decoded, a line end after a paragraph, division, list item, heading or table row and at a
// break, a space for every other tag. Not finished.
QString htmlText(const QString &html);

// libxml2's global set-up, once, before any thread parses.
void initialiseXML();

// Strict decoders: nothing when a byte sequence is not valid in the encoding.
std::optional<QString> decodedUTF8(const QByteArray &bytes);
std::optional<QString> decoded(const QByteArray &bytes, const char *charset);
QString decodedUTF8OrLatin1(const QByteArray &bytes);
// The encoding uchardet guesses for bytes, converted through ICU; nothing when it finds none.
std::optional<QString> decodedAsDetected(const QByteArray &bytes);

}  // namespace pellix::documenttext::detail
