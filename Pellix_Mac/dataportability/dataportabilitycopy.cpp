/*
 * Turns a passphrase assessment and a byte count into display text, keeping no state between
 * calls.
 */
#include "Pellix_Mac/dataportability/dataportabilitycopy.h"

#include <QLocale>

namespace pellix::dataportability::DataPortabilityCopy {

QString meterLine(const backup::PassphraseAssessment &assessment) {
    switch (assessment.level) {
    case backup::PassphraseAssessment::Level::tooShort: return QStringLiteral("Use at least 8 characters.");
    case backup::PassphraseAssessment::Level::weak: {
        QString line = QStringLiteral("This passphrase is easy to guess");
        // Just the first reason is shown; with no reasons the sentence goes on without brackets.
        if (!assessment.reasons.isEmpty()) line += QStringLiteral(" (") + assessment.reasons.front() + QStringLiteral(")");
        return line + QStringLiteral(". You can still use it, but a longer one made of several words is safer.");
    }
    case backup::PassphraseAssessment::Level::fair:
    case backup::PassphraseAssessment::Level::strong: break;
    }
    return {};
}

// SI units count in thousands, so 1500000 bytes reads "1.5 MB" in an English locale.
QString fileSize(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

}  // namespace pellix::dataportability::DataPortabilityCopy
