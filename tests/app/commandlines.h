#pragma once

#include "support/testsupport.h"
#include "text/json.h"

#include <QByteArray>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include <unistd.h>

// A test driving a root in a child process: one command per line on the child's standard
// input, one JSON answer per line on its standard output (marked, since the child's test
// framework writes there too).
namespace pellix::test {

inline constexpr const char *answerMark = "@answer ";

// The child's half: the lines that arrived, read while the event loop runs.
class CommandLines {
public:
    CommandLines() : m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readSome(); });
    }
    // The next command; none once the input ended or nothing came within the limit.
    std::optional<QString> next(std::chrono::milliseconds limit) {
        (void)runUntil([&] { return !m_lines.empty() || m_ended; }, limit);
        if (m_lines.empty()) return std::nullopt;
        QString line = QString::fromUtf8(m_lines.front());
        m_lines.pop_front();
        return line;
    }
    static void answer(const text::Json &json) {
        const std::string line = answerMark + json.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
    void readSome() {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            m_ended = true;
            m_notifier.setEnabled(false);
            return;
        }
        m_buffer.append(chunk, n);
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
            m_lines.push_back(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
        }
    }

    QSocketNotifier m_notifier;
    QByteArray m_buffer;
    std::deque<QByteArray> m_lines;
    bool m_ended = false;
};

// The parent's half: the child test binary run with one test, its answers read as they come.
class ChildRoot {
public:
    ~ChildRoot() { stop(); }

    void start(const QString &program, const QString &test, const QProcessEnvironment &base) {
        auto environment = base;
        // A sharded run's shard would leave the child's one test to another shard.
        for (const char *name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) environment.remove(name);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_log += m_process.readAllStandardError(); });
        m_process.start(program, {QStringLiteral("--gtest_filter=") + test});
    }
    // The child's answer to one command; none when it ended or took longer than the limit.
    std::optional<text::Json> send(const QString &command, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        m_process.write(command.toUtf8() + '\n');
        std::optional<text::Json> answer;
        (void)runUntil(
            [&] {
                while (m_process.canReadLine()) {
                    const QByteArray line = m_process.readLine();
                    if (!line.startsWith(answerMark)) {
                        m_log += line;
                        continue;
                    }
                    answer = text::Json::parse(line.mid(qsizetype(std::strlen(answerMark))).toStdString(), nullptr, false);
                    return true;
                }
                return m_process.state() == QProcess::NotRunning;
            },
            limit);
        return answer;
    }
    // Asks the child to end and waits for it; true when it ended by itself with success.
    bool stop() {
        if (m_process.state() == QProcess::NotRunning) return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        bool ended = runUntil([&] { return m_process.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
        if (!ended) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        m_log += m_process.readAllStandardOutput() + m_process.readAllStandardError();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // What the child wrote besides its answers, for a failure's message.
    std::string log() const { return m_log.right(20000).toStdString(); }

private:
    QProcess m_process;
    QByteArray m_log;
};

}  // namespace pellix::test
