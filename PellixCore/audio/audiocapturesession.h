#pragma once

#include <QCoro/QCoroTask>

namespace pellix::audio {

struct AudioCaptureSession {
    // There is no permission to ask for here: the microphone is usable when the sound server
    // accepts us and has a source. Never fails.
    static QCoro::Task<bool> requestMicrophoneAccess();
};

}  // namespace pellix::audio
