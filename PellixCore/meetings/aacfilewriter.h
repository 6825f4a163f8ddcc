#pragma once

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace pellix::meetings {

// Writes mono float samples as AAC (64 kb/s) in fragmented MP4, a fragment a second, on a
// thread of its own: a crash loses at most the last fragment, and the file reads without a
// closing index. The file is the user's alone from its first byte.
class AacFileWriter {
public:
    static constexpr int bitRate = 64000;

    // Called once, on the writer's thread, when a write fails (a full disk); nothing is written after.
    using FailureHandler = std::function<void(const QString &message)>;

    static std::expected<std::unique_ptr<AacFileWriter>, QString> open(const QString &path, int sampleRate,
                                                                      FailureHandler onFailure = {});
    ~AacFileWriter();  // finishes
    AacFileWriter(const AacFileWriter &) = delete;
    AacFileWriter &operator=(const AacFileWriter &) = delete;

    // Any thread; never blocks on the encoder.
    void append(std::span<const float> samples);
    // Encodes what is queued, writes the last fragment and closes the file; waits for it.
    void finish();
    std::optional<QString> failure() const;

    // The length of the audio in a file this writer made (or one cut short by a crash), from
    // its packets; nothing when it does not read.
    static std::optional<double> durationOf(const QString &path);

    struct State;

private:
    explicit AacFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace pellix::meetings
