/*
 * Turns the compile-time configuration path into dbus-daemon arguments; --nofork keeps the daemon
 * the caller's own child process.
 */
#include "support/testbus.h"

namespace pellix::test {

QString sessionBusConfig() { return QStringLiteral(PELLIX_TEST_BUS_CONFIG); }

QStringList sessionBusArguments() {
    return {QStringLiteral("--config-file=") + sessionBusConfig(), QStringLiteral("--nofork"), QStringLiteral("--print-address")};
}

}  // namespace pellix::test
