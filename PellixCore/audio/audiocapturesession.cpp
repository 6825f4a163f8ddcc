#include "audio/audiocapturesession.h"

#include "async/poolwork.h"
#include "audio/pulseconnection.h"

namespace pellix::audio {

QCoro::Task<bool> AudioCaptureSession::requestMicrophoneAccess() {
    auto asking = async::onPool<bool>([] {
        auto connection = PulseConnection::connect(QStringLiteral("Pellix"));
        return connection && !(*connection)->defaultSource().isEmpty();
    });
    co_return co_await std::move(asking);
}

}  // namespace pellix::audio
