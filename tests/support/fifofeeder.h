#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::test {

// A FIFO at a path whose writer waits in the background: once code opens it for reading (and
// would block there for good), the writer sends its bytes and closes, so a reader that should
// have refused the FIFO gets a result to check instead of hanging the test.
class FifoFeeder {
public:
    FifoFeeder(const QString &path, QByteArray bytes) : m_path(QFile::encodeName(path)), m_bytes(std::move(bytes)) {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that opens and closes at once must not end the test
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        if (m_made) m_thread = std::thread([this] { feed(); });
    }
    ~FifoFeeder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;

    bool made() const { return m_made; }

private:
    void feed() {
        while (!m_stop) {
            // Succeeds only while a reader has the FIFO open.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(fd, m_bytes.constData(), size_t(m_bytes.size()));
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    QByteArray m_path;
    QByteArray m_bytes;
    bool m_made = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace pellix::test
