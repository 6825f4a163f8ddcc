/*
 * Turns a failure kind into the text shown to the user; only invalidInput keeps the message it was
 * given.
 */
#include "imagetools/imagetoolerror.h"

namespace pellix::imagetools {

// The base is initialised before the members, so it cannot use m_description and describe runs
// twice.
ImageToolError::ImageToolError(Kind kind, const QString &message)
    : std::runtime_error(describe(kind, message).toStdString()), m_kind(kind), m_description(describe(kind, message)) {}

QString ImageToolError::describe(Kind kind, const QString &message) {
    switch (kind) {
    case Kind::invalidInput:
        return message;
    case Kind::modelNotDownloaded:
        return QStringLiteral("This tool's model hasn't finished downloading yet.");
    case Kind::outOfMemory:
        return QStringLiteral("This model needs more memory than is available on this device.");
    }
    return message;
}

}  // namespace pellix::imagetools
