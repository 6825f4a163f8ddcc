#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace pellix::test {

// For tests run by run-with-keyring.sh: lock the private login keyring over its own bus, and
// unlock it again with the given script.
inline bool runQuietly(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool lockKeyring() {
    return runQuietly(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--dest=org.freedesktop.secrets"),
                       QStringLiteral("--type=method_call"), QStringLiteral("--print-reply"),
                       QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                       QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
}

inline bool unlockKeyring(const QString &script) { return runQuietly(QStringLiteral("/usr/bin/python3"), {script}); }

}  // namespace pellix::test
