#pragma once

#include "computeruse/macaccessibility.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::computeruse {

// Opening applications by their desktop entries and running the user's "Shortcuts": the
// executables of one folder of their own.
namespace DesktopApps {

// The folders searched for desktop entries (the XDG applications folders).
QStringList applicationFolders();

// Starts the application whose desktop entry id (file name without ".desktop") or name is
// `name`, from the entry's parsed command (never through a shell). A name with "/" is refused.
ActResult<QString> openApp(const QString &name, const QStringList &folders);

// The words of a desktop entry's Exec line, its field codes removed; nothing when the line
// cannot be read (an open quote, an unknown escape).
std::optional<QStringList> parseExec(const QString &exec);

// The folder whose executables run as Shortcuts: "Shortcuts" in the support folder.
QString shortcutsFolder();

// Runs `folder`/`name` through the bounded runner with `input` on standard input.
QCoro::Task<ActResult<QString>> runShortcut(QString folder, QString name, std::optional<QString> input,
                                            int timeoutSeconds, std::stop_token stop = {});

}  // namespace DesktopApps
}  // namespace pellix::computeruse
