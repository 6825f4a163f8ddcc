#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>

namespace pellix::computeruse {

// Runs one program to completion for a tool: a time limit, a byte cap per output stream, and
// never a child that blocks the caller, fills memory or outlives its limit. The child leads a
// process group of its own; the whole group is ended when the child ends or its time runs out,
// so nothing it started keeps running after the call returns.
namespace BoundedProcess {

struct Output {
    QString stdoutText;
    QString stderrText;
    // The exit code, or the signal number when a signal ended the child.
    int status = 0;
    bool timedOut = false;
    bool crashed = false;  // ended by a signal
    bool cancelled = false;
};

struct LaunchError {
    int code = 0;  // errno
    QString message;
};

struct Options {
    std::optional<QString> input;  // stdin; without it the child reads end of file at once
    std::chrono::milliseconds timeout{60'000};
    qsizetype maxOutputBytes = 262'144;
    // Between the terminate signal and the kill signal at the time-out.
    std::chrono::milliseconds killGrace{2'000};
};

// The caller is suspended (never blocked) until the group has ended and both pipes are closed.
// A stop ends the group at once and answers with `cancelled` set.
QCoro::Task<std::expected<Output, LaunchError>> run(QString executable, QStringList arguments, Options options,
                                                    std::stop_token stop = {});

// The first `limit` bytes of `held + incoming` kept in `held`: what a capped buffer appends.
void appendCapped(QByteArray &held, const char *data, qsizetype size, qsizetype limit);
// UTF-8 with invalid sequences replaced; a character cut at the end is one U+FFFD.
QString decodeLossy(const QByteArray &bytes);

}  // namespace BoundedProcess
}  // namespace pellix::computeruse
