#pragma once

#include "documenttext/documenttextextractor.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

// The format readers behind DocumentTextExtractor::extract; each ends in finish().
namespace pellix::documenttext::detail {

using Outcome = DocumentTextExtractor::Outcome;
using Budget = DocumentTextExtractor::Budget;

Outcome readPDF(const QByteArray &bytes, const Budget &budget);
Outcome readWord(const QByteArray &archive);
// The failure of a Word archive that cannot be opened or read.
QString wordOpenFailure(const QString &why);
Outcome readHTML(const QByteArray &bytes, const Budget &budget);
Outcome readRichText(const QByteArray &bytes, const Budget &budget);
Outcome readEmail(const QByteArray &bytes, const Budget &budget);

// The text of an HTML document or fragment: script and style dropped, character references
// decoded, a line end after a paragraph, division, list item, heading or table row and at a
// break, a space for every other tag. Not finished. The sentence instead when the page is
// nested deeper than maxHTMLDepth or the budget runs out while it is parsed.
std::expected<QString, QString> htmlText(const QString &html, const Budget &budget);

// libxml2's global set-up, once, before any thread parses.
void initialiseXML();

// Strict decoders: nothing when a byte sequence is not valid in the encoding.
std::optional<QString> decodedUTF8(const QByteArray &bytes);
std::optional<QString> decoded(const QByteArray &bytes, const char *charset);
QString decodedUTF8OrLatin1(const QByteArray &bytes);
// The encoding uchardet guesses for bytes, converted through ICU; nothing when it finds none.
std::optional<QString> decodedAsDetected(const QByteArray &bytes);

}  // namespace pellix::documenttext::detail
