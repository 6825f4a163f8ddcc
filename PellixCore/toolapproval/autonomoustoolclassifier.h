#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pellix::toolapproval {

// Which calls need the user in a run: everything that writes, every server tool, every action
// on the computer unless the app in front is on the allowed list and not on the blocked one.
// A tool is judged by where its name is routed, not by the name alone: a name a server offers
// is that server's tool even when it reads like a built-in one.
class AutonomousToolClassifier {
public:
    // The bundle id of the app in the latest accessibility snapshot, and whether it is allowed
    // for computer use; absent where no snapshot can be taken.
    using FrontmostAppAllowed = std::function<bool()>;
    // Whether a name reaches an MCP server (the tool registry's route); absent: none does.
    using ServerRoute = std::function<bool(const QString &name)>;

    static bool requiresApproval(const QString &name, const QString &arguments,
                                 const FrontmostAppAllowed &frontmostAllowed = {}, const ServerRoute &isServerTool = {});
    // The same, with the taint of the run so far: a network tool once private data was read
    // (a tool outside the catalogue counts as such a read), and a computer-use action once
    // anything that could have steered the model came back.
    static bool requiresApproval(const QString &name, const QString &arguments, const QStringList &priorToolNames,
                                 const FrontmostAppAllowed &frontmostAllowed, const ServerRoute &isServerTool = {});
    // Whether a tool changes something outside the conversation; any name this table does not
    // list, and every server's tool, counts as writing.
    static bool isWrite(const QString &name, const ServerRoute &isServerTool = {});
    // The 21 built-in tools of the table and "mac_observe_screen".
    static const QSet<QString> &builtInToolNames();
};

}  // namespace pellix::toolapproval
