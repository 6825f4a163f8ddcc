#pragma once

#include <QString>

namespace pellix::chatwindow {

// Words of a reasoning text as its collapsed header counts them: split at U+0020 only, empty
// pieces dropped (a line feed or tab joins two words into one).
qint64 thinkingWordCount(const QString &text);
// "Thought for N words" (never pluralised differently for 1).
QString thoughtForText(const QString &text);
// The reply speed pill: one decimal, then " tok/s"; empty while the speed is not above 0.
QString speedPillText(double tokensPerSecond);

// What the composer's send button shows and whether it can be pressed.
struct SendButtonState {
    enum class Kind { progress, stop, send };
    Kind kind = Kind::send;
    bool enabled = false;
    QString symbol;  // empty for the progress indicator
    QString help;
};
SendButtonState sendButtonState(bool isProcessingAttachments, bool isGenerating, const QString &inputText,
                                bool hasAttachments);

}  // namespace pellix::chatwindow
