#pragma once

#include "meetings/meetingcapture.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellix::meetings {

class CaptureError : public std::exception {
public:
    explicit CaptureError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString &errorDescription() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }
    static inline const QString noSystemAudio = QStringLiteral("There is no system audio to capture: the sound server has no output.");

private:
    QString m_message;
    std::string m_what;
};

// System sound waiting to be mixed into the microphone, which stays the clock. Holds at most
// two seconds; when the microphone stalls the oldest sound goes. Any thread.
class SystemAudioQueue {
public:
    explicit SystemAudioQueue(double sampleRate) : m_cap(size_t(2 * sampleRate)) {}
    void append(std::span<const float> samples);
    // Adds pending samples to the buffer's first ones, clipped to ±1, and drops what it used.
    void mix(std::span<float> buffer);
    size_t pending() const;
    size_t cap() const { return m_cap; }

private:
    mutable std::mutex m_lock;
    std::vector<float> m_pending;
    size_t m_cap;
};

// One recording's sound: the default source as mono float at its own rate and, for the system
// sources, the default output's monitor mixed in (it holds what this app plays too). The
// stream is written to an AAC file and every buffer handed to onBuffer on the sound server's
// thread. One start per session.
class MeetingCaptureSession final : public MeetingCapture {
public:
    MeetingCaptureSession();
    ~MeetingCaptureSession() override;

    // Throws CaptureError; a system source without a monitor fails rather than record silence.
    // A failed write (a full disk) stops the writing and calls onFailure once, on a worker thread.
    QCoro::Task<void> start(QString audioPath, MeetingRecord::Source source, BufferHandler onBuffer,
                            FailureHandler onFailure = {}) override;
    // Ends the streams and finishes the file; waits for the last fragment.
    void stop() override;
    double elapsed() const override;
    double sampleRate() const;

    struct Running;

private:
    std::shared_ptr<Running> m_running;
    std::optional<std::chrono::steady_clock::time_point> m_startedAt;
    double m_rate = 0;
};

}  // namespace pellix::meetings
