/*
 * Runs a private pulseaudio process in a temporary directory and lets tests drive it from outside.
 * The constructor writes a startup script, starts the daemon, waits for its socket, its FIFO and
 * an answer to pactl, then opens the FIFO for writing; after that samples go in through the FIFO
 * and commands through pactl processes. MonitorRecorder works the other way, collecting through
 * pacat what a source delivers. PULSE_SERVER is set for the whole process, so two daemons at once
 * would overwrite each other's address.
 */
#include "pulsedaemon.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace pellix::test {

PulseDaemon::PulseDaemon(Options options) {
    const QString d = m_dir.path();
    QFile script(d + "/daemon.pa");
    script.open(QIODevice::WriteOnly);
    QString text = QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n"
                                  "load-module module-pipe-source source_name=mic file=%1/mic.fifo format=float32le "
                                  "rate=16000 channels=1\n")
                       .arg(d);
    if (options.withSink) text += QStringLiteral("load-module module-null-sink sink_name=speaker\nset-default-sink speaker\n");
    // Set by name, because the null sink brings a monitor source that could become the default
    // instead.
    text += QStringLiteral("set-default-source mic\n");
    script.write(text.toUtf8());
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home, runtime and config directories point into the temporary one, which keeps the user's
    // own settings and running daemon out.
    env.insert("HOME", d);
    env.insert("XDG_RUNTIME_DIR", d);
    env.insert("XDG_CONFIG_HOME", d);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.remove("PULSE_SERVER");
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(d + "/daemon.log");
    // --daemonize=no keeps the daemon as our direct child, so the process id that kill() uses is
    // the right one; the idle time of -1 keeps it up while no client is connected.
    m_process.start("pulseaudio", {"-n", "-F", d + "/daemon.pa", "--daemonize=no", "--exit-idle-time=-1",
                                   "--disable-shm=yes", "--use-pid-file=no", "--system=no", "--log-target=stderr"});
    if (!m_process.waitForStarted(5000)) {
        m_failure = QStringLiteral("pulseaudio did not start: ") + m_process.errorString();
        return;
    }
    qputenv("PULSE_SERVER", server().toUtf8());
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        bool ok = false;
        // Both files are looked for first, so pactl is run only when there is something to connect
        // to.
        if (QFileInfo::exists(d + "/native") && QFileInfo::exists(d + "/mic.fifo")) {
            pactl({"info"}, &ok);
            if (ok) break;
        }
        QThread::msleep(50);
    }
    // O_NONBLOCK makes the open fail instead of hang when nothing reads the FIFO, and makes a
    // write to a full one return at once, which feedMicrophone relies on.
    m_fifo = ::open(QFile::encodeName(d + "/mic.fifo").constData(), O_WRONLY | O_NONBLOCK);
    m_ready = m_fifo >= 0;
    if (!m_ready) m_failure = QStringLiteral("the daemon did not come up");
}

PulseDaemon::~PulseDaemon() {
    kill();
    qunsetenv("PULSE_SERVER");
}

void PulseDaemon::kill() {
    if (m_fifo >= 0) ::close(m_fifo);
    // Marks the descriptor as closed, since the destructor calls kill() again after a test has
    // done so.
    m_fifo = -1;
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

QString PulseDaemon::server() const { return QStringLiteral("unix:") + m_dir.path() + QStringLiteral("/native"); }

QString PulseDaemon::pactl(const QStringList &args, bool *ok) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", server());
    p.setProcessEnvironment(env);
    p.start("pactl", args);
    const bool done = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // The output is returned on failure too, so a caller that must know passes ok.
    if (ok) *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool PulseDaemon::feedMicrophone(const std::vector<float> &samples) {
    const char *data = reinterpret_cast<const char *>(samples.data());
    // Counted in bytes, as a write may take only part of the data; 16000 samples are 64000 bytes.
    // A result of true means that all of it is in the FIFO, not that the source has delivered it.
    size_t left = samples.size() * sizeof(float);
    const QDeadlineTimer deadline(10000);
    while (left > 0 && !deadline.hasExpired()) {
        const ssize_t n = ::write(m_fifo, data, left);
        if (n > 0) {
            data += n;
            left -= size_t(n);
        } else {
            QThread::msleep(2);  // the FIFO is full: the source reads it in real time
        }
    }
    return left == 0;
}

QString PulseDaemon::loadPipeSource(const QString &name) {
    // pactl prints the new module's index, which unload-module takes.
    return pactl({"load-module", "module-pipe-source", "source_name=" + name,
                  "file=" + m_dir.path() + "/" + name + ".fifo", "format=float32le", "rate=16000", "channels=1"});
}

QString PulseDaemon::micModule() const {
    // The space after mic keeps mic2 from matching. The index is the text before the first tab.
    for (const QString &line : pactl({"list", "short", "modules"}).split('\n'))
        if (line.contains("source_name=mic ")) return line.section('\t', 0, 0);
    return {};
}

QStringList PulseDaemon::sourceOutputs() const {
    QStringList out;
    // Without SkipEmptyParts, empty output would count as one entry.
    for (const QString &line : pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts))
        out << line.section('\t', 0, 0);
    return out;
}

MonitorRecorder::MonitorRecorder(const PulseDaemon &daemon, const QString &source, int rate) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", daemon.server());
    m_process.setProcessEnvironment(env);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { m_data += m_process.readAllStandardOutput(); });
    m_process.start("pacat", {"-r", "-d", source, "--format=s16le", "--rate=" + QString::number(rate), "--channels=1", "--raw",
                              "--latency-msec=20"});
    m_process.waitForStarted(5000);
    // Recording once pacat's stream is up and delivering.
    const QDeadlineTimer deadline(5000);
    while (m_data.size() < rate / 10 && !deadline.hasExpired()) m_process.waitForReadyRead(100);
    // The loop has waited for rate / 10 bytes, at 48000 Hz 4800 bytes or 50 ms of 16-bit mono,
    // unless 5 s ran out; that start is thrown away.
    m_data.clear();
}

MonitorRecorder::~MonitorRecorder() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray MonitorRecorder::finish() {
    // What is still on its way gets up to 100 ms to arrive and is read before the kill.
    m_process.waitForReadyRead(100);
    m_data += m_process.readAllStandardOutput();
    m_process.kill();
    m_process.waitForFinished(5000);
    return m_data;
}

std::vector<float> microphoneSamples(const std::vector<qint16> &samples, quint32 sampleRate, double silenceSeconds) {
    std::vector<float> mic;
    const double step = double(sampleRate) / 16000.0;
    // At 24000 Hz step is 1.5, so the second output lies halfway between samples 1 and 2. The
    // bound keeps i + 1 inside the input; with fewer than two samples only the silence is left.
    for (double at = 0; at + 1 < double(samples.size()); at += step) {
        const size_t i = size_t(at);
        const double frac = at - double(i);
        mic.push_back(float((samples[i] * (1 - frac) + samples[i + 1] * frac) / 32768.0));
    }
    mic.resize(mic.size() + size_t(16000 * silenceSeconds), 0.0f);
    return mic;
}

}  // namespace pellix::test
