#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QCoreApplication>

#include <sys/stat.h>

namespace pellix::test {

// A browser of the test's own as the desktop's https handler: a private XDG_DATA_HOME and
// XDG_CONFIG_HOME whose mimeapps.list makes "test-browser.desktop" the handler, its Exec a
// script that writes the arguments of each start into a file of its own.
// One per process: GIO reads the XDG folders once, at its first use, so take shared() before
// anything asks GIO for a handler.
class TestBrowser {
public:
    static TestBrowser &shared() {
        static TestBrowser browser;
        return browser;
    }

    bool isReady() const { return m_ready; }
    QString folder() const { return m_dir.path(); }

    // Each start's arguments, oldest first.
    QList<QStringList> launches() const {
        QList<QStringList> all;
        QDir dir(m_dir.filePath(QStringLiteral("launches")));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            if (name.endsWith(QLatin1String(".tmp"))) continue;
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            QStringList args = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            if (!args.isEmpty() && args.last().isEmpty()) args.removeLast();
            all.append(args);
        }
        return all;
    }

    // Waits, running events, until at least count starts were written.
    bool waitForLaunches(qsizetype count, int milliseconds = 10000) const {
        QDeadlineTimer deadline(milliseconds);
        while (launches().size() < count) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        return true;
    }

    void clear() const {
        QDir dir(m_dir.filePath(QStringLiteral("launches")));
        for (const QString &name : dir.entryList(QDir::Files)) dir.remove(name);
    }

private:
    TestBrowser() {
        if (!m_dir.isValid()) return;
        const QDir root(m_dir.path());
        if (!root.mkpath(QStringLiteral("data/applications")) || !root.mkpath(QStringLiteral("config")) ||
            !root.mkpath(QStringLiteral("launches")))
            return;
        const QString script = root.filePath(QStringLiteral("browser.sh"));
        const bool written =
            write(script,
                  "#!/bin/sh\n"
                  "f=\"$(dirname \"$0\")/launches/$(date +%s%N)-$$\"\n"
                  "printf '%s\\n' \"$@\" > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"\n") &&
            ::chmod(QFile::encodeName(script).constData(), 0700) == 0 &&
            write(root.filePath(QStringLiteral("data/applications/test-browser.desktop")),
                  "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + script.toUtf8() +
                      " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n") &&
            write(root.filePath(QStringLiteral("config/mimeapps.list")),
                  "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                  "x-scheme-handler/http=test-browser.desktop\n");
        if (!written) return;
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
        m_ready = true;
    }

    static bool write(const QString &path, const QByteArray &text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    }

    QTemporaryDir m_dir;
    bool m_ready = false;
};

}  // namespace pellix::test
