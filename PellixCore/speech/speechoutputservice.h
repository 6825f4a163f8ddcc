#pragma once

#include "async/asyncevent.h"
#include "speech/espeaksentencespeaker.h"

#include <QObject>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::platform {
class Defaults;
}

namespace pellix::speech {

// A voice of the synthesiser: every language voice of espeak-ng and each of its variants
// ("en-us+f2") counts as one; all are of one quality, so identifiers order them.
struct SpeechVoice {
    QString identifier;
    QString language;
    int quality = 0;
    bool operator==(const SpeechVoice &) const = default;
};

// The one voice for written text: chat replies read aloud when spoken replies are on, the turns
// of a round table queued one behind the other with a voice per speaker, and the local voice
// engine's answers, awaited. UI thread only.
class SpeechOutputService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(bool isRoundtableActive READ isRoundtableActive NOTIFY isRoundtableActiveChanged)
public:
    static inline const QString voiceModeEnabledKey = QStringLiteral("voiceModeEnabled");
    static constexpr int leadingPauseMs = 250;

    using Synthesize = std::function<std::optional<SynthesizedSpeech>(const QString &text, const QString &voice)>;
    struct Platform {
        // The installed voices; none: espeak-ng's.
        std::function<std::vector<SpeechVoice>()> voices;
        // The user's language code ("en-US"); none: the system locale's.
        std::function<QString()> languageCode;
        // Blocking, off the UI thread; none: espeak-ng in this process. An empty voice is the
        // voice of the user's language.
        Synthesize synthesize;
    };

    explicit SpeechOutputService(std::shared_ptr<platform::Defaults> defaults, Platform platform = {}, QObject *parent = nullptr);
    ~SpeechOutputService() override;

    void speak(const QString &text);
    void speakIfEnabled(const QString &text);
    void enqueue(const QString &text, const QString &speaker);
    // True when there was something to say, once it was said or cut off; also when synthesis or
    // playback failed, so no waiter is left behind. False at once for blank text.
    QCoro::Task<bool> speakAndWait(QString text);
    void stop();
    void beginRoundtable();
    void endRoundtable();
    std::optional<SpeechVoice> voice(const QString &speaker);

    bool isSpeaking() const { return m_isSpeaking; }
    bool isRoundtableActive() const { return m_isRoundtableActive; }
    bool voiceModeEnabled() const;
    void setVoiceModeEnabled(bool on);
    const QHash<QString, SpeechVoice> &voiceForSpeaker() const { return m_voiceForSpeaker; }

    // The text as it is spoken: fences, bold and underline pairs, backticks and number signs gone, trimmed.
    static QString prepared(const QString &text);
    // espeak-ng's installed voices and their variants.
    static std::vector<SpeechVoice> espeakVoices();

    struct Queue;

Q_SIGNALS:
    void isSpeakingChanged();
    void isRoundtableActiveChanged();
    void voiceForSpeakerChanged();

private:
    void submit(QString text, QString voice, int leadingMs, std::optional<async::AsyncEvent> done);
    void setSpeaking(bool on);

    std::shared_ptr<platform::Defaults> m_defaults;
    Platform m_platform;
    std::shared_ptr<Queue> m_queue;
    QHash<QString, SpeechVoice> m_voiceForSpeaker;
    bool m_isSpeaking = false;
    bool m_isRoundtableActive = false;
};

}  // namespace pellix::speech
