/*
 * Turns a configured command into the path of an executable, and home shortcuts in arguments into
 * full paths. resolve() takes the executable test as a function, for which isExecutableFile() has
 * the fitting form.
 */
#include "mcp/mcpcommandresolver.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace pellix::mcp::MCPCommandResolver {

namespace {
// "~" or "~user" at the start of a path, expanded; other paths unchanged.
QString expandLeadingTilde(const QString &path) {
    // For "~user/bin" the slash is at 5, so the name is "user" and the rest "/bin". Without a
    // slash, everything after the tilde is the name. An unknown user leaves the path unchanged.
    if (!path.startsWith(QLatin1Char('~'))) return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    const QByteArray name = user.toLocal8Bit();
    if (const passwd *entry = ::getpwnam(name.constData()); entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir) + rest;
    return path;
}
}  // namespace

std::optional<QString> resolve(const QString &command, const QString &searchPath,
                               const std::function<bool(const QString &)> &isExecutable) {
    // A command with a slash is tried once, as that path, and never looked up in the search path.
    if (command.contains(QLatin1Char('/'))) {
        const QString expanded = expandLeadingTilde(command);
        if (isExecutable(expanded)) return expanded;
        return std::nullopt;
    }
    if (command.isEmpty()) return std::nullopt;
    // Empty pieces are skipped, although a shell would read them as the current folder.
    for (const QString &folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString candidate = folder + QLatin1Char('/') + command;
        if (isExecutable(candidate)) return candidate;
    }
    return std::nullopt;
}

QStringList expandTilde(const QStringList &args) {
    QStringList out;
    out.reserve(args.size());
    for (const QString &arg : args) {
        // Unlike in a command, "~user" stays as it is here.
        if (arg == QLatin1String("~") || arg.startsWith(QLatin1String("~/")))
            out.append(QDir::homePath() + arg.mid(1));
        else
            out.append(arg);
    }
    return out;
}

bool isExecutableFile(const QString &path) {
    const QFileInfo info(path);
    // Folders usually carry the execute permission too, so that test alone would accept them.
    return info.isFile() && info.isExecutable();
}

}  // namespace pellix::mcp::MCPCommandResolver
