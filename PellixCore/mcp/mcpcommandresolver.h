#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pellix::mcp {

// Finds a server's executable and expands "~" in its arguments.
namespace MCPCommandResolver {

// A command with "/" is that path (a leading "~" or "~user" expanded); a bare name is looked
// for in each folder of the search path in order.
std::optional<QString> resolve(const QString &command, const QString &searchPath,
                               const std::function<bool(const QString &)> &isExecutable);
// "~" and "~/..." become the home folder; everything else is left as it is.
QStringList expandTilde(const QStringList &args);

bool isExecutableFile(const QString &path);

}  // namespace MCPCommandResolver
}  // namespace pellix::mcp
