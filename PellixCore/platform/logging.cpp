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

// Qt's GUI start looks for a Flatpak marker in the runtime folder, and with none set says it
// falls back to its own: Pellix keeps nothing there (DataFolders::runtimeFolder), and a session
// without a runtime folder is nothing the user can mend.
bool isRuntimeFallbackNoise(QtMsgType type, const QString &message) {
    return type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to "));
}

const QLatin1String prefix("[Pellix] ");

void filteredHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (isFontFallbackNoise(type, message) || isRuntimeFallbackNoise(type, message)) return;
    if (!previousHandler) return;
    // The pattern adds the prefix: a message that carries it too would say it twice.
    if (message.startsWith(prefix)) {
        QStringView rest(message);
        while (rest.startsWith(prefix)) rest = rest.mid(prefix.size());
        previousHandler(type, context, rest.toString());
        return;
    }
    previousHandler(type, context, message);
}

}  // namespace

void installLogging() {
    qSetMessagePattern(QStringLiteral("[Pellix] %{if-category}%{category}: %{endif}%{message}"));
    // Debug lines are for whoever asks for them, never on a user's console by default. The
    // user's QT_LOGGING_RULES come after, so they win; read here as well because the registry
    // may have read the environment before this call.
    QString rules = QStringLiteral("pellix.*.debug=false");
    if (const QString asked = qEnvironmentVariable("QT_LOGGING_RULES"); !asked.isEmpty())
        rules += u'\n' + QString(asked).replace(u';', u'\n');
    QLoggingCategory::setFilterRules(rules);
    const QtMessageHandler previous = qInstallMessageHandler(filteredHandler);
    if (previous != filteredHandler) previousHandler = previous;
}

}  // namespace pellix::platform
