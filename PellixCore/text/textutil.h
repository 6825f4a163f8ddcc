#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace pellix::text {

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString &s);
// Whether graphemeCount walks its own table of ICU's cluster classes (under an ICU of Unicode
// 15.0, whose rules it keeps) rather than ICU's break iterator.
bool graphemeCountByTable();
// The first n grapheme clusters of s (all of s when it has fewer).
QString graphemePrefix(const QString &s, qsizetype n);

// Unicode scalar values; an unpaired surrogate counts as one.
qsizetype unicodeScalarCount(const QString &s);

// At most maxBytes of UTF-8, cut before a sequence that would not fit whole.
QByteArray utf8Prefix(const QByteArray &utf8, qsizetype maxBytes);

// Numbers written for machines: never localised.
QString formatFixed(double value, int decimals);  // "%.<decimals>f"
QString formatShortest(double value);              // shortest round trip, "2.0" for integers

// Blanks: the tab and the Unicode space separators; line breaks are not blanks.
bool isBlank(QChar c);
QString trimmedBlanks(const QString &s);

// Each word's first letter upper-cased and the rest lower-cased ("openai" reads "Openai").
QString capitalisedWords(const QString &s);

// A typed server address with its web scheme: "http://" put in front unless it starts with
// "http://" or "https://" in any case, which is then written in lower case.
QString withWebScheme(const QString &address);

// A new identifier: an upper-case UUID string.
QString makeUUIDString();

// The text from the first `open` through the `close` that balances it, the delimiters inside
// double-quoted strings (with backslash escapes) not counted; nothing when there is no `open`
// or it is never balanced. Delimiters, quotes and escapes count only as grapheme clusters of
// their own.
std::optional<QString> firstBalancedBlock(QStringView text, QChar open, QChar close);

}  // namespace pellix::text
