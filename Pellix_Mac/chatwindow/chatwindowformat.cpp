/*
 * Turns chat state into the short texts, levels and button states that the window shows. The
 * functions keep nothing between calls and work from their arguments, apart from the lookup of an
 * agent's shown name for a related chat. The find bar and send button builders start from a
 * default struct and return early, so the order of their checks decides which case wins.
 */
#include "Pellix_Mac/chatwindow/chatwindowformat.h"
#include "store/agentnames.h"


namespace pellix::chatwindow {

qint64 thinkingWordCount(const QString &text) {
    qint64 count = 0;
    bool inWord = false;
    // A word is counted at its first character, so repeated, leading and trailing spaces add
    // nothing: " a  bc " gives 2.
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
    // The negated test also catches NaN, which compares false with everything.
    if (!(tokensPerSecond > 0)) return {};
    return QString::number(tokensPerSecond, 'f', 1) + QStringLiteral(" tok/s");
}

QString formatTokenCount(qint64 n) {
    if (n < 1000) return QString::number(n);
    if (n < 1'000'000) {
        const double x = double(n) / 1000.0;
        if (x < 10) return QString::number(x, 'f', 1) + QLatin1Char('K');
        // Integer division cuts off here, so 12999 reads 12K, while below 10K the decimal is
        // rounded: 2460 reads 2.5K.
        return QString::number(n / 1000) + QLatin1Char('K');
    }
    return QString::number(double(n) / 1'000'000.0, 'f', 1) + QLatin1Char('M');
}

QList<qint64> contextWindowChoices(const QString &providerId) {
    if (providerId == QLatin1String("local")) return {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};
    return {4096, 8192, 16384, 32768, 65536, 131072, 262144, 512'000, 1'000'000};
}

// The substitute window of 1 keeps a zero out of the division. The result is not capped: 300 used
// of 200 gives 1.5.
double contextFraction(qint64 used, qint64 window) { return double(used) / double(window < 2 ? 1 : window); }

// Each bound belongs to the higher level, so 0.75 is orange and 0.9 is red, although
// meterTextIsDanger(0.9) is still false.
MeterLevel meterLevel(double fraction) {
    if (fraction < 0.5) return MeterLevel::green;
    if (fraction < 0.75) return MeterLevel::yellow;
    if (fraction < 0.9) return MeterLevel::orange;
    return MeterLevel::red;
}

QString relatedMatchText(double similarity) {
    // Single precision as the card computes it; printf rounds to the nearest whole number.
    return QString::asprintf("%.0f%% Match", double(float(similarity) * 100.0f));
}

QList<RelatedCardRow> relatedCardRows(const std::vector<chat::MemorySearchResult> &results) {
    QList<RelatedCardRow> rows;
    for (const auto &r : results) {
        // The incoming order is kept, so the caller's ranking decides which three are shown.
        if (rows.size() == 3) break;
        QString line = relatedMatchText(r.similarity);
        if (r.sourceAgentName) line = QStringLiteral("via ") + store::shownAgentName(*r.sourceAgentName) + QStringLiteral(" \u2022 ") + line;
        rows.append({r.entryId, r.content, line});
    }
    return rows;
}

SearchBarState searchBarState(const QString &query, int matchCount, int currentIndex) {
    SearchBarState s;
    if (query.isEmpty()) return s;
    s.showsCounter = true;
    s.canNavigate = matchCount > 0;
    // currentIndex counts from 0: index 0 with 5 matches reads "1 of 5".
    const int position = matchCount > 0 ? currentIndex + 1 : 0;
    s.counter = QString::number(position) + QStringLiteral(" of ") + QString::number(matchCount);
    return s;
}

SendButtonState sendButtonState(bool isProcessingAttachments, bool isGenerating, const QString &inputText,
                                bool hasAttachments) {
    SendButtonState s;
    // Tested before isGenerating, so a running intake disables the button even while a reply could
    // be stopped.
    if (isProcessingAttachments) {
        s.kind = SendButtonState::Kind::progress;
        s.enabled = false;
        // The help follows the reply, not the label: an intake can run while a reply streams.
        s.help = isGenerating ? QStringLiteral("Stop generating") : QStringLiteral("Send");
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
