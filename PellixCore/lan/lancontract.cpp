#include "lan/lancontract.h"

namespace pellix::lan {

QString LANContract::normalisedCode(const QString &code) {
    QString digits;
    digits.reserve(code.size());
    for (QChar c : code)
        if (c.unicode() >= u'0' && c.unicode() <= u'9') digits.append(c);
    return digits;
}

}  // namespace pellix::lan
