/*
 * Forwards the calls QML makes to ShareCopy and holds no state, so wording is changed there and
 * not here.
 */
#include "shareviews/sharetexts.h"

#include "shareviews/sharecopy.h"

namespace pellix::shareviews {

// value() yields an empty QString for a missing key and doesn't insert one.
QString ShareTexts::text(const QString &key) const { return ShareCopy::byKey().value(key); }
QString ShareTexts::expiryOption(int days) const { return ShareCopy::expiryOption(days); }
QString ShareTexts::messageCount(int count) const { return ShareCopy::messageCount(count); }
QString ShareTexts::includeLabel(const QString &what) const { return ShareCopy::includeLabel(what); }
QString ShareTexts::maskLabel(const QString &kindName) const { return ShareCopy::maskLabel(kindName); }
QString ShareTexts::keepLabel(const QString &kindName) const { return ShareCopy::keepLabel(kindName); }

}  // namespace pellix::shareviews
