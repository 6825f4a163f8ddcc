#pragma once

#include <QString>

#include <array>
#include <optional>

namespace pellix::voicemode {

// The four ways the voice screen holds a conversation.
enum class VoiceModeEngine { onDevice, onDeviceWithTools, openAIRealtime, geminiLive };

inline constexpr std::array allVoiceModeEngines{VoiceModeEngine::onDevice, VoiceModeEngine::onDeviceWithTools,
                                                VoiceModeEngine::openAIRealtime, VoiceModeEngine::geminiLive};

QString rawValue(VoiceModeEngine engine);
// Exact match of the raw value only.
std::optional<VoiceModeEngine> voiceModeEngineFromRaw(const QString &raw);
QString label(VoiceModeEngine engine);
// The explanation under the picker.
QString note(VoiceModeEngine engine);
// The provider that receives the user's voice and whose key the engine uses.
std::optional<QString> audioProviderId(VoiceModeEngine engine);

}  // namespace pellix::voicemode
