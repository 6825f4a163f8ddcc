#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace pellix::research {

struct CitationCheck {
    QString text;                // bad citations replaced by "[unverified]"
    QList<std::int64_t> cited;   // allowed numbers cited, ascending, once each
    QStringList unverified;      // sentences holding a bad citation, as they read before
};

namespace CitationValidator {
// Checks every "[n]" (one to three digits) of text against the numbers that may be cited.
CitationCheck validate(const QString &text, const QSet<std::int64_t> &allowed);
}

}  // namespace pellix::research
