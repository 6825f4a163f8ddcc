#pragma once

#include "export/exportservice.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"

#include <QDateTime>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace pellix::exports::test {

inline store::Date at(const char *isoUtc) {
    return store::fromQDateTime(QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODateWithMs));
}

inline std::shared_ptr<store::ChatMessage> message(const char *id, const char *role, const char *content, const char *when) {
    auto m = store::ChatMessage::make(QString::fromLatin1(id), store::MessageRole::user, QString::fromUtf8(content), at(when));
    m->setRoleRaw(QString::fromLatin1(role));
    return m;
}

// British English in UTC, exported at a fixed time: the dates read the same on every machine.
inline TranscriptContext fixedContext() {
    return TranscriptContext{at("2026-03-14T09:26:53Z"), TranscriptDates{QStringLiteral("en_GB"), QStringLiteral("UTC")}};
}

struct ToolRun {
    int exitCode = -1;
    QString out;
};

// A poppler-utils program; its standard output.
inline ToolRun poppler(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
}

}  // namespace pellix::exports::test
