#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace pellix::test {

// A private PulseAudio daemon for one test process: its native socket, a microphone fed from
// a FIFO ("mic", 16 kHz mono float) and, when asked, a null sink ("speaker") whose monitor
// records what is played. PULSE_SERVER points at it while it lives; it is ended by its pid.
class PulseDaemon {
public:
    struct Options {
        bool withSink = false;
    };
    explicit PulseDaemon(Options options);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon &) = delete;
    PulseDaemon &operator=(const PulseDaemon &) = delete;

    bool isRunning() const { return m_ready; }
    QString failure() const { return m_failure; }
    QString server() const;

    // pactl against this daemon; its standard output, trimmed.
    QString pactl(const QStringList &args, bool *ok = nullptr) const;
    // Writes samples into the microphone's FIFO.
    bool feedMicrophone(const std::vector<float> &samples);
    // Loads a further pipe source; answers its module index.
    QString loadPipeSource(const QString &name);
    QString micModule() const;
    // The indexes of the source outputs (record streams) now connected.
    QStringList sourceOutputs() const;
    void kill();
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_fifo = -1;
    bool m_ready = false;
    QString m_failure;
};

// Speech samples at their own rate as the microphone's 16 kHz floats, linearly interpolated,
// with silence after them so that the utterance ends.
std::vector<float> microphoneSamples(const std::vector<qint16> &samples, quint32 sampleRate, double silenceSeconds);

// Records a source (a sink's monitor) as raw s16le mono while it lives, read from pacat's output
// as it comes; recording has begun once the constructor returns.
class MonitorRecorder {
public:
    MonitorRecorder(const PulseDaemon &daemon, const QString &source, int rate);
    ~MonitorRecorder();
    // What was recorded so far; ends the recording.
    QByteArray finish();

private:
    QProcess m_process;
    QByteArray m_data;
};

}  // namespace pellix::test
