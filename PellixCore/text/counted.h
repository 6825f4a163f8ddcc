#pragma once

#include <QLocale>
#include <QString>

namespace pellix::text {

// A count and its noun for that count, the texts' one way to say "1 chat" and "2 chats": the
// number in the locale's digits (the user's locale unless given), then `one` for exactly one,
// else `many`.
QString counted(qint64 n, const QString &one, const QString &many, const QLocale &locale = QLocale());
// The regular plural: `many` is `one` with an "s".
QString counted(qint64 n, const QString &one, const QLocale &locale = QLocale());
// The noun alone, for a text that writes its number elsewhere.
QString nounFor(qint64 n, const QString &one, const QString &many);

}  // namespace pellix::text
