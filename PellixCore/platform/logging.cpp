#include "platform/logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "pellix.platform")

namespace pellix::platform {

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt's font fallback warns once per glyph run when a font lacks a script's OpenType tables;
// one reply can repeat it thousands of times, and it has no category of its own to turn off.
bool isFontFallbackNoise(QtMsgType type, const QString &message) {
    return type == QtWarningMsg && message.trimmed().startsWith(QLatin1String("OpenType support missing for \""));
}

void filteredHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (isFontFallbackNoise(type, message)) return;
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

void installLogging() {
    qSetMessagePattern(QStringLiteral("[Pellix] %{if-category}%{category}: %{endif}%{message}"));
    const QtMessageHandler previous = qInstallMessageHandler(filteredHandler);
    if (previous != filteredHandler) previousHandler = previous;
}

}  // namespace pellix::platform
