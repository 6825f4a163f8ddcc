#pragma once

#include "async/taskhandle.h"
#include "speech/transcriptionengine.h"
#include "voice/voicetypes.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::chatwindow {

// The composer's dictation: the microphone through the on-device recogniser into the message
// field, appended after what was there. The recogniser settles a final at every pause, so
// finals accumulate with the partial after them; dictation ends by the button, by the button
// going away or by an error. An edit made while dictating is kept.
class VoiceInputButtonModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool showAlert READ showAlert NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString alertMessage READ alertMessage CONSTANT)

public:
    struct Services {
        std::function<std::shared_ptr<voice::VoiceAudioSource>()> makeSource;
        std::function<std::shared_ptr<speech::TranscriptionEngine>()> makeEngine;
        std::function<QString()> readText;
        std::function<void(const QString &)> writeText;
    };

    explicit VoiceInputButtonModel(Services services, QObject *parent = nullptr);
    ~VoiceInputButtonModel() override;

    bool isRecording() const { return m_isRecording; }
    bool showAlert() const { return m_showAlert; }
    QString symbol() const { return m_isRecording ? QStringLiteral("stop.circle.fill") : QStringLiteral("mic.fill"); }
    QString label() const { return m_isRecording ? QStringLiteral("Stop recording") : QStringLiteral("Start voice input"); }
    static QString alertTitle() { return QStringLiteral("Microphone Unavailable"); }
    static QString alertMessage() {
        return QStringLiteral("Pellix can't use the microphone for voice input right now. Check that one is connected "
                              "and not in use, then try again.");
    }

    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void dismissAlert();
    // The button left the window.
    Q_INVOKABLE void disappeared();

    // base, one space unless base is empty or ends in a space or line feed, dictated.
    static QString joined(const QString &base, const QString &dictated);
    // One result of the recogniser, on the UI thread.
    void apply(const speech::TranscriptSegment &segment);

Q_SIGNALS:
    void changed();

private:
    void startRecording();
    void fail();
    static QCoro::Task<void> run(QPointer<VoiceInputButtonModel> self, quint64 generation,
                                 std::shared_ptr<voice::VoiceAudioSource> source,
                                 std::shared_ptr<speech::TranscriptionEngine> engine, std::stop_token stop);

    Services m_services;
    bool m_isRecording = false;
    bool m_showAlert = false;
    QString m_base;
    QStringList m_finals;
    QString m_partial;
    std::optional<QString> m_written;  // what dictation last put in the field
    quint64 m_generation = 0;
    std::shared_ptr<voice::VoiceAudioSource> m_source;
    std::optional<async::TaskHandle> m_task;
};

}  // namespace pellix::chatwindow
