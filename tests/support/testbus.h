#pragma once

#include <QString>
#include <QStringList>

namespace pellix::test {

// The configuration every test's session bus runs with: no service folder, so no program the
// user registered (Pellix among them) is ever started by activation.
QString sessionBusConfig();

// dbus-daemon's arguments for such a bus, printing its address on the first line.
QStringList sessionBusArguments();

}  // namespace pellix::test
