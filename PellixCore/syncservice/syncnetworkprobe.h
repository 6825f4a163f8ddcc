#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>

namespace pellix::syncservice::SyncNetworkProbe {

// Whether NetworkManager calls the current connection metered ("yes" or "guess-yes"); false
// when it does not answer within the time-out (no NetworkManager, no bus).
QCoro::Task<bool> isMetered(double timeoutSeconds, QDBusConnection bus = QDBusConnection::systemBus());

// NetworkManager's NMMetered values that count as metered.
bool meteredValue(uint value);

}  // namespace pellix::syncservice::SyncNetworkProbe
