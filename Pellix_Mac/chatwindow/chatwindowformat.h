#pragma once

#include <QList>
#include <QString>

#include "chat/memorysearching.h"

#include <vector>

namespace pellix::chatwindow {

// Words of a reasoning text as its collapsed header counts them: split at U+0020 only, empty
// pieces dropped (a line feed or tab joins two words into one).
qint64 thinkingWordCount(const QString &text);
// "Thought for N words" (never pluralised differently for 1).
QString thoughtForText(const QString &text);
// The reply speed pill: one decimal, then " tok/s"; empty while the speed is not above 0.
QString speedPillText(double tokensPerSecond);

// The meter's used count: 950, 2.5K, 12K, 1.2M.
QString formatTokenCount(qint64 n);
// The sizes the context-window menu offers for a provider.
QList<qint64> contextWindowChoices(const QString &providerId);
// Used over window, the window taken as 1 below 2.
double contextFraction(qint64 used, qint64 window);
enum class MeterLevel { green, yellow, orange, red };
MeterLevel meterLevel(double fraction);
// The usage text turns to the danger colour only above 0.9.
inline bool meterTextIsDanger(double fraction) { return fraction > 0.9; }

// The related chats card: at most three rows, each with its note and its source line
// ("via Name • 87% Match", or only the match).
struct RelatedCardRow {
    QString entryId;
    QString content;
    QString sourceLine;
};
QString relatedMatchText(double similarity);
QList<RelatedCardRow> relatedCardRows(const std::vector<chat::MemorySearchResult> &results);

// The find bar's counter and arrows: neither is shown for an empty query; the counter reads
// "position of count" (0 of 0 without a match) and the arrows work only when there is a match.
struct SearchBarState {
    bool showsCounter = false;
    QString counter;
    bool canNavigate = false;
};
SearchBarState searchBarState(const QString &query, int matchCount, int currentIndex);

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
