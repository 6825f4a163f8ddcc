#include "Pellix_Mac/chatwindow/chatwindowformat.h"


namespace pellix::chatwindow {

qint64 thinkingWordCount(const QString &text) {
    qint64 count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ')) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

QString thoughtForText(const QString &text) {
    return QStringLiteral("Thought for %1 words").arg(thinkingWordCount(text));
}

QString speedPillText(double tokensPerSecond) {
    if (!(tokensPerSecond > 0)) return {};
    return QString::number(tokensPerSecond, 'f', 1) + QStringLiteral(" tok/s");
}

SendButtonState sendButtonState(bool isProcessingAttachments, bool isGenerating, const QString &inputText,
                                bool hasAttachments) {
    SendButtonState s;
    if (isProcessingAttachments) {
        s.kind = SendButtonState::Kind::progress;
        s.enabled = false;
        s.help = QStringLiteral("Send");
        return s;
    }
    if (isGenerating) {
        s.kind = SendButtonState::Kind::stop;
        s.enabled = true;
        s.symbol = QStringLiteral("stop.fill");
        s.help = QStringLiteral("Stop generating");
        return s;
    }
    s.kind = SendButtonState::Kind::send;
    s.enabled = !inputText.trimmed().isEmpty() || hasAttachments;
    s.symbol = QStringLiteral("arrow.up.circle.fill");
    s.help = QStringLiteral("Send");
    return s;
}

}  // namespace pellix::chatwindow
