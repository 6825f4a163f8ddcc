#pragma once

#include <QSet>
#include <QString>

namespace pellix::toolapproval::ComputerUseTools {

// "mac_observe_screen", "mac_act", "mac_open_app", "mac_run_shortcut".
const QSet<QString> &names();
// The three that act on the computer (every computer-use tool but the observer).
bool isAction(const QString &name);
// The line the user reviews for a pending call. No accessibility snapshot exists on this
// platform, so an element is named by its id.
QString describe(const QString &name, const QString &arguments);

}  // namespace pellix::toolapproval::ComputerUseTools
