#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace pellix::test {

// HOME pointed at a private, empty folder for as long as this lives (with a "Documents/handbook"
// folder in it, a place for a dialog to go); the one before it is put back after.
class PrivateHome {
public:
    PrivateHome() : m_previous(qgetenv("HOME")) {
        if (m_dir.isValid()) qputenv("HOME", m_dir.path().toUtf8());
        m_ready = m_dir.isValid() && QDir(m_dir.path()).mkpath(QStringLiteral("Documents/handbook"));
    }
    ~PrivateHome() { qputenv("HOME", m_previous); }
    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    bool isReady() const { return m_ready; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_ready = false;
};

}  // namespace pellix::test
