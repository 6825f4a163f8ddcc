#pragma once

// What the download tests share: one file served on loopback, and small file helpers.
#include "scriptedserver.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>

namespace pellix::test {

inline QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Serves `body` under `path`, another status when set, or in small pieces when slow.
struct OneFileServer {
    std::atomic<int> status{200};
    std::atomic<bool> slow{false};
    std::atomic<int> hits{0};
    const QByteArray path;
    const QByteArray body;
    // Last, so it is destroyed first: its threads may still be answering from path and body.
    ScriptedServer server;

    OneFileServer(QByteArray filePath, QByteArray fileBody) : path(std::move(filePath)), body(std::move(fileBody)) {
        server.setHandler([this](const ReceivedRequest &request) {
            ++hits;
            if (status != 200 || request.target != path) return Reply::text(status != 200 ? status.load() : 404, "no");
            if (!slow) return Reply::text(200, body);
            Reply r = Reply::closeDelimitedHead(200, {{"Content-Length", QByteArray::number(body.size())}});
            for (qsizetype at = 0; at < body.size(); at += 8192) r.raw(body.mid(at, 8192)).pause(std::chrono::milliseconds(30));
            return r.close();
        });
    }
};

}  // namespace pellix::test
