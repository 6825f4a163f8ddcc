#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotvoice.h"

#include "audio/microphoneaudiosource.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "mathviews/mathspeech.h"
#include "platform/keychainmanager.h"
#include "providers/llmclientfactory.h"
#include "speech/espeaksentencespeaker.h"
#include "speech/ondeviceutterancetranscriber.h"
#include "voice/speechtext.h"

#include <QLocale>

namespace pellix::app {

std::unique_ptr<voice::ThreadReplyStreamer> VoiceServices::replyStreamer(const QString &providerId,
                                                                         const QString &model,
                                                                         std::optional<QString> persona) const {
    voice::ThreadReplyStreamer::BlockReason block = [gate = budgetGate, providerId]() -> std::optional<QString> {
        if (!gate) return std::nullopt;
        const auto notice = gate->blockNotice(providerId, false);
        if (!notice) return std::nullopt;
        return notice->spoken;
    };
    return std::make_unique<voice::ThreadReplyStreamer>(providerId, model, std::move(persona), std::nullopt,
                                                        std::nullopt, std::move(block),
                                                        voice::ThreadReplyStreamer::ClientProvider{}, reply);
}

void AppRoot::installVoice() {
    // The voice pipeline over the root's clients, consent, keys and cap; audio and speech stay
    // on this machine (PulseAudio, pocketsphinx, espeak-ng).
    m_voice = std::make_unique<VoiceServices>();
    m_voice->reply.clientFactory = m_clientFactory;
    m_voice->reply.consent = m_consent;
    m_voice->reply.apiKeys = m_keychain;
    m_voice->budgetGate = m_budgetGate;
    m_voice->speakable = [](const QString &text) { return voice::SpeechText::clean(text, &mathviews::MathSpeech::describe); };
    m_voice->makeMicrophone = [] { return std::make_unique<audio::MicrophoneAudioSource>(); };
    m_voice->makeTranscriber = [] { return std::make_unique<speech::OnDeviceUtteranceTranscriber>(QLocale::system()); };
    m_voice->makeSpeaker = [] { return std::make_unique<speech::EspeakSentenceSpeaker>(); };
}

}  // namespace pellix::app
