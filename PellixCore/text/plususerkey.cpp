#include "text/plususerkey.h"

#include <QCryptographicHash>

namespace pellix::text {

QString plusUserKey(const QString &uid) {
    return QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace pellix::text
