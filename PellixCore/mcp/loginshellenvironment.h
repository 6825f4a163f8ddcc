#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::mcp {

// The search path the user's login shell sets up, merged with ours and the folders where
// developer tools and version managers usually live; learnt once per run through the one
// LoginShellPathCache of the client factory.
namespace LoginShellEnvironment {

inline constexpr const char *beginMarker = "__PEL_PATH_BEGIN__";
inline constexpr const char *endMarker = "__PEL_PATH_END__";

std::optional<QString> parseMarkedPath(const QString &output);
QString mergePaths(const QStringList &paths);
QString compose(const std::optional<QString> &shellPath, const QString &processPath, const QStringList &fallbacks);
QStringList fallbackDirectories(const QString &home, const std::function<bool(const QString &)> &exists,
                                const std::function<QStringList(const QString &)> &listDirectory);

// The user's shell from the password database, else $SHELL, else /bin/sh.
QString userShell();

struct ProbeTimes {
    std::chrono::milliseconds timeout{6000};
    std::chrono::milliseconds termGrace{1000};
};
// Runs `shell -l -i -c printf ...` and gives its output, or nothing when it could not start
// or ran out of time (then it is sent SIGTERM and, after the grace, SIGKILL).
QCoro::Task<std::optional<QString>> runLoginShell(QString shell, ProbeTimes times = {});

// One whole discovery with the live inputs.
QCoro::Task<QString> discover();

}  // namespace LoginShellEnvironment

// Runs one discovery and shares its value with every caller until reset; the next path() after a
// reset probes again, while a probe under way still answers its callers.
class LoginShellPathCache {
public:
    using Discover = std::function<QCoro::Task<QString>()>;
    explicit LoginShellPathCache(Discover discover);

    QCoro::Task<QString> path();
    void reset();

private:
    struct Run;
    Discover m_discover;
    std::shared_ptr<Run> m_run;
};

}  // namespace pellix::mcp
