#pragma once

#include "meetings/meetingcapture.h"
#include "meetings/meetingstore.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::meetings {

// Runs one meeting recording at a time: capture into the meeting's folder, live transcription,
// a running clock, and the finished record stored with its turns. The record is saved with its
// segments every 30 seconds while it runs, so a crash loses at most that much transcript. UI
// thread only; one per application (it outlives any screen).
class MeetingRecorder : public QObject {
    Q_OBJECT
public:
    enum class State { idle, preparing, recording, finishing, failed };

    struct Dependencies {
        MeetingStore store;
        std::function<QCoro::Task<bool>()> requestMicrophoneAccess;
        std::function<std::unique_ptr<speech::TranscriptionEngine>()> makeEngine;
        std::function<std::unique_ptr<MeetingCapture>()> makeCapture;
        std::function<QDateTime()> now;  // none: the system clock
        int saveEverySeconds = 30;
    };

    static inline const QString microphoneRefused =
        QStringLiteral("Microphone access is not allowed. Enable it in Settings › Privacy › Microphone.");
    static inline const QString couldNotStartPrefix = QStringLiteral("Couldn't start recording: ");
    static inline const QString stoppedPrefix = QStringLiteral("The recording stopped: ");

    explicit MeetingRecorder(Dependencies dependencies, QObject *parent = nullptr);
    ~MeetingRecorder() override;  // a running recording is stopped and saved

    State state() const { return m_state; }
    const QString &message() const { return m_message; }  // of `failed`
    bool isRecording() const { return m_state == State::recording; }
    double elapsed() const { return m_elapsed; }
    const std::vector<TranscriptSegment> &segments() const { return m_segments; }
    const QString &liveText() const { return m_liveText; }
    const QString &engineName() const { return m_engineName; }
    const std::optional<MeetingRecord> &record() const { return m_record; }
    const MeetingStore &store() const { return m_deps.store; }

    QCoro::Task<void> start(QString title, MeetingRecord::Source source, QLocale locale);
    // The finished record, or nothing when no recording ran.
    QCoro::Task<std::optional<MeetingRecord>> stop();
    QCoro::Task<void> cancel();

    // Closes records a crash left open (duration 0) from the length of their audio, with the
    // transcript of their last save. Call before any recording starts.
    static int closeInterrupted(const MeetingStore &store);

Q_SIGNALS:
    void changed();
    // A recording that ended by itself (a failed write): the record as saved.
    void stoppedItself(const pellix::meetings::MeetingRecord &record);

private:
    struct Inbox;
    void setState(State state, QString message = {});
    void takeSegments();  // moves what the engine delivered onto this thread
    void tick();
    void onWriteFailure(const QString &message);
    void closeCapture();  // the record takes the capture's length
    std::optional<MeetingRecord> finishSynchronously();

    Dependencies m_deps;
    State m_state = State::idle;
    QString m_message;
    double m_elapsed = 0;
    std::vector<TranscriptSegment> m_segments;
    QString m_liveText;
    QString m_engineName;
    std::optional<MeetingRecord> m_record;
    std::unique_ptr<MeetingCapture> m_capture;
    std::unique_ptr<speech::TranscriptionEngine> m_engine;
    QTimer m_ticker;
    qint64 m_generation = 0;
    double m_lastSave = 0;
    std::shared_ptr<Inbox> m_inbox;
};

}  // namespace pellix::meetings
