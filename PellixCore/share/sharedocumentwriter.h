#pragma once

#include "share/sharedocument.h"
#include "share/sharejson.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

namespace pellix::share {

// The one definition of the share document's JSON: the same document always gives the same bytes.
namespace ShareDocumentWriter {
ShareJSONValue tree(const ShareDocument &doc);
QByteArray plaintext(const ShareDocument &doc);
// YYYY-MM-DDTHH:MM:SSZ in UTC; fractions of a second go downwards.
QString timestamp(qint64 secondsSince1970);
QString timestamp(double secondsSince1970);
QString timestamp(const QDateTime &when);
QStringList allTexts(const ShareDocument &doc);
}  // namespace ShareDocumentWriter

}  // namespace pellix::share
