#pragma once

#include "meetings/meetingrecord.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <span>

namespace pellix::meetings {

// What the recorder needs of a capture: one start, a stop after which no buffer arrives, and
// the time since it started.
class MeetingCapture {
public:
    using BufferHandler = std::function<void(std::span<const float> samples, double sampleRate)>;
    using FailureHandler = std::function<void(const QString &message)>;
    virtual ~MeetingCapture() = default;
    // Fails with CaptureError.
    virtual QCoro::Task<void> start(QString audioPath, MeetingRecord::Source source, BufferHandler onBuffer,
                                    FailureHandler onFailure) = 0;
    virtual void stop() = 0;
    virtual double elapsed() const = 0;
};

}  // namespace pellix::meetings
