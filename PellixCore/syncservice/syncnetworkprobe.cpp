/*
 * Asks NetworkManager over D-Bus for its Metered property and turns the answer into a bool, where
 * a missing bus, an error reply or a value that is not a number all give false.
 */
#include "syncservice/syncnetworkprobe.h"

#include "async/asyncevent.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <cmath>
#include <memory>

namespace pellix::syncservice::SyncNetworkProbe {

bool meteredValue(uint value) {
    constexpr uint yes = 1, guessYes = 3;
    return value == yes || value == guessYes;
}

QCoro::Task<bool> isMetered(double timeoutSeconds, QDBusConnection bus) {
    if (!bus.isConnected()) co_return false;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"),
                                               QStringLiteral("/org/freedesktop/NetworkManager"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("Metered");
    // Clamping comes before the conversion to int, so 2.5 gives 2500 ms and 90 gives 60000 ms.
    // Zero or a negative time-out ends up as 1 ms.
    const int timeoutMs = int(std::lround(std::clamp(timeoutSeconds, 0.0, 60.0) * 1000.0));
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, std::max(timeoutMs, 1)));
    async::AsyncEvent done;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&done] { done.set(); });
    // The handler is connected before this check, and a call that has already finished skips the
    // wait.
    if (!watcher.isFinished()) co_await done.wait();
    QDBusPendingReply<QDBusVariant> reply = watcher;
    if (reply.isError()) co_return false;
    bool ok = false;
    const uint value = reply.value().variant().toUInt(&ok);
    co_return ok && meteredValue(value);
}

}  // namespace pellix::syncservice::SyncNetworkProbe
