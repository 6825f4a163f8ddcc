#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace pellix::audio {

// A playback stream of signed 16-bit mono samples on the default sink, opened on first use
// and again after the server went away.
class PulsePlayback {
public:
    explicit PulsePlayback(quint32 sampleRate);
    ~PulsePlayback();
    PulsePlayback(const PulsePlayback &) = delete;
    PulsePlayback &operator=(const PulsePlayback &) = delete;

    // Plays samples after whatever is queued; true once the server has played them all, false
    // when flush() cut them off or the stream or the server failed. One play at a time.
    QCoro::Task<bool> play(std::vector<qint16> samples);
    // Silences the stream at once; a play() under way returns false.
    void flush();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace pellix::audio
