/*
 * Serves a temporary copy of a folder through a child process, and builds a results page from
 * given links. The StaticPages constructor copies the files, starts the server and then polls its
 * output until a port number appears, so base() is usable once construction has succeeded.
 */
#pragma once

// The research fixture pages served by python3's http.server, and a results page in the form the
// web tool's search reads.
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellix::test {

// python3 -m http.server on a free loopback port, over a private copy of the pages folder.
class StaticPages {
public:
    explicit StaticPages(const QString &pagesFolder) {
        const QDir source(pagesFolder);
        QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString to = m_root.filePath(source.relativeFilePath(from));
            // QFile::copy does not create folders, so the subfolder has to exist first.
            QDir().mkpath(QFileInfo(to).path());
            EXPECT_TRUE(QFile::copy(from, to)) << to.toStdString();
        }
        m_server.setProgram(QStringLiteral("python3"));
        // Port 0 lets the system pick a free one, and -u stops Python from buffering the line that
        // names it.
        m_server.setArguments({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", m_root.path()});
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start();
        static const QRegularExpression serving(QStringLiteral("port (\\d+)"));
        QByteArray said;
        EXPECT_TRUE(runUntil([&] {
            // Output may arrive in pieces, so it is gathered before matching. Without a match the
            // capture is empty, toInt gives 0 and polling goes on.
            said += m_server.readAll();
            m_port = serving.match(QString::fromUtf8(said)).captured(1).toInt();
            return m_port > 0;
        })) << said.toStdString();
    }
    ~StaticPages() {
        // Runs before the members are destroyed, so the server has ended by the time its folder is
        // deleted.
        m_server.kill();
        m_server.waitForFinished();
    }
    StaticPages(const StaticPages &) = delete;
    StaticPages &operator=(const StaticPages &) = delete;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int port() const { return m_port; }

private:
    QTemporaryDir m_root;
    QProcess m_server;
    int m_port = 0;
};

struct SearchResult {
    QString url, title, snippet;
};

inline QByteArray resultsPage(const QList<SearchResult> &results) {
    QByteArray page = "<html>";
    for (const SearchResult &r : results)
        page += QStringLiteral("<div class=\"result results_links\"><h2 class=\"result__title\"><a class=\"result__url\" "
                               "href=\"%1\">%2</a></h2><a class=\"result__snippet\" href=\"#\">%3</a></div>")
                    .arg(r.url, r.title, r.snippet)
                    .toUtf8();
    return page + "</html>";
}

}  // namespace pellix::test
