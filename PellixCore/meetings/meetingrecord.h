#pragma once

#include "speech/transcriptionengine.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace pellix::meetings {

using speech::TranscriptSegment;

// A model's summary of one meeting.
struct MeetingSummary {
    struct ActionItem {
        QString id;
        QString title;
        std::optional<QString> owner;
        std::optional<QString> due;  // free text as said, not a date
        bool reminderCreated = false;
        bool operator==(const ActionItem &) const = default;
    };

    QString summary;
    QStringList decisions;
    std::vector<ActionItem> actionItems;
    QStringList openQuestions;
    QString rawSummary;  // the reply as received
    QString providerId;
    QString model;
    QDateTime generatedAt;
    bool operator==(const MeetingSummary &) const = default;
};

// One recorded meeting as kept in its folder's "meeting.json" (a stored format: backups carry
// it too). Turns are pause-based numbers, never identities.
struct MeetingRecord {
    enum class Source { microphone, systemAudio, both };

    QString id;
    QString title;
    QDateTime createdAt;
    double duration = 0;  // 0 while recording
    Source source = Source::microphone;
    QString engine;
    QString locale;
    std::vector<TranscriptSegment> segments;
    std::map<int, QString> speakerNames;
    std::optional<MeetingSummary> summary;
    QStringList memoryEntryIds;
    std::optional<QString> knowledgeBaseId;
    std::optional<QString> knowledgeSourceName;

    bool operator==(const MeetingRecord &) const;

    // The given name of a turn, else "Speaker N" counting from 1.
    QString speakerName(int turn) const;
    // Final segments only, one "[m:ss] Speaker: text" line each.
    QString transcriptText() const;
    // 7 s as 0:07, 725 s as 12:05, 7389 s as 2:03:09 (halves round away from zero).
    static QString clock(double seconds);

    static QString rawValue(Source source);
    static std::optional<Source> sourceFromRaw(const QString &raw);

    // The stored form: sorted keys, compact, "\/", dates in whole seconds; nothing when a number
    // is not finite.
    std::optional<QByteArray> encoded() const;
    // The whole record or nothing: a required key missing, a malformed optional, a date with
    // fractions or a bad value fails it all.
    static std::optional<MeetingRecord> decode(const QByteArray &json);
};

// Who speaks is guessed from pauses alone: a gap of at least `pause` seconds flips the turn.
namespace TurnSegmenter {
inline constexpr double pauseThreshold = 1.2;
std::vector<TranscriptSegment> assignTurns(std::vector<TranscriptSegment> segments, double pause);
}  // namespace TurnSegmenter

}  // namespace pellix::meetings
