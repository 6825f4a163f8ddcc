#pragma once

#include "voice/threadreplystreamer.h"
#include "voice/voicetypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::budget {
class BudgetGate;
}

namespace pellix::app {

// What a voice conversation is made of; each conversation makes its own microphone,
// transcriber and speaker, and shares the rest.
struct VoiceServices {
    voice::ThreadReplyStreamer::Services reply;
    std::shared_ptr<budget::BudgetGate> budgetGate;
    // A reply's text as it is read aloud: formulas through the math reader.
    std::function<QString(const QString &)> speakable;
    std::function<std::unique_ptr<voice::VoiceAudioSource>()> makeMicrophone;
    std::function<std::unique_ptr<voice::UtteranceTranscribing>()> makeTranscriber;
    std::function<std::unique_ptr<voice::SentenceSpeaking>()> makeSpeaker;

    // The spoken reply with a provider's model, held to the spending cap like a chat send.
    std::unique_ptr<voice::ThreadReplyStreamer> replyStreamer(const QString &providerId, const QString &model,
                                                              std::optional<QString> persona) const;
};

}  // namespace pellix::app
