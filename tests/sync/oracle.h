#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// Runs a Python oracle from Debian's packages and gives its standard output.
inline QByteArray runOracle(const QStringList &args, const QByteArray &input = {}, const QString &program = QStringLiteral("/usr/bin/python3")) {
    QProcess p;
    p.start(program, args);
    p.waitForStarted();
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(600'000);
    return p.readAllStandardOutput();
}
