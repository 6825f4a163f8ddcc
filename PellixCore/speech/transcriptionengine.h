#pragma once

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace pellix::speech {

// One recognised piece: a partial result that later ones replace, or a settled one.
struct TranscriptSegment {
    QString id;
    QString text;
    double start = 0;  // seconds from the start of the audio
    double end = 0;
    int turn = 0;
    bool isFinal = false;
};

class TranscriptionError : public std::exception {
public:
    enum class Kind { unavailable, notAuthorized };
    static TranscriptionError unavailable(QString message) { return TranscriptionError(Kind::unavailable, std::move(message)); }
    static TranscriptionError notAuthorized() {
        return TranscriptionError(Kind::notAuthorized, QStringLiteral("Speech recognition is not authorised. Allow it in "
                                                                      "Settings › Privacy › Speech Recognition."));
    }
    // The sentence for a locale without a recognition model.
    static TranscriptionError noModelFor(const QLocale &locale);

    Kind kind() const { return m_kind; }
    const QString &errorDescription() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    TranscriptionError(Kind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_what(m_message.toStdString()) {}
    Kind m_kind;
    QString m_message;
    std::string m_what;
};

// On-device speech to text. start() prepares recognition; append() takes mono audio (any
// rate; it is converted to the recogniser's own) and may call onSegment for partial results;
// finish() ends the audio and gives the final segment. Used by one caller at a time; append()
// may be called from a worker thread, and onSegment may run on any thread.
class TranscriptionEngine {
public:
    using SegmentHandler = std::function<void(const TranscriptSegment &)>;
    virtual ~TranscriptionEngine() = default;
    virtual QString name() const = 0;
    // Fails with TranscriptionError.
    virtual QCoro::Task<void> start(QLocale locale, SegmentHandler onSegment) = 0;
    virtual void append(std::span<const float> samples, double sampleRate) = 0;
    virtual void append(std::span<const qint16> samples, double sampleRate) = 0;
    virtual QCoro::Task<void> finish() = 0;
};

struct TranscriptionEngines {
    // Recognition runs on this computer: there is nothing to authorise.
    static QCoro::Task<bool> requestAuthorization();
    // A new engine of the best kind this computer has.
    static std::unique_ptr<TranscriptionEngine> best();
};

}  // namespace pellix::speech
