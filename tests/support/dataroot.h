#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace pellix::test {

// The folders one test process may write to: Qt's standard locations in test mode, and a
// private temporary folder (below the one ctest names, if any) that PELLIX_DATA_ROOT points
// into, so parallel tests and a binary run by hand touch neither each other's nor the user's files.
class DataRoot {
public:
    static constexpr const char *variable = "PELLIX_DATA_ROOT";

    DataRoot() {
        QStandardPaths::setTestModeEnabled(true);
        QString base = qEnvironmentVariable(variable);
        if (base.isEmpty() || !QDir().mkpath(base)) base = QDir::tempPath();
        m_process = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("run-XXXXXX")));
        if (!m_process->isValid()) qFatal("cannot make a private data root below %s", qPrintable(base));
        qputenv(variable, m_process->path().toUtf8());
    }

    // Points PELLIX_DATA_ROOT at a new, empty folder; the one before it is removed.
    void startFresh() {
        m_current.reset();
        m_current = std::make_unique<QTemporaryDir>(QDir(m_process->path()).filePath(QStringLiteral("test-XXXXXX")));
        if (!m_current->isValid()) qFatal("cannot make a data root below %s", qPrintable(m_process->path()));
        qputenv(variable, m_current->path().toUtf8());
    }

private:
    std::unique_ptr<QTemporaryDir> m_process;
    std::unique_ptr<QTemporaryDir> m_current;
};

}  // namespace pellix::test
