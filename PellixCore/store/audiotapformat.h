#pragma once

#include <QtGlobal>

#include <cmath>

namespace pellix::store::AudioTapFormat {

// A captured format that a tap can work with: some channels and a positive, finite rate.
inline bool isUsable(double sampleRate, quint32 channelCount) {
    return channelCount != 0 && sampleRate > 0 && std::isfinite(sampleRate);
}

}  // namespace pellix::store::AudioTapFormat
