#include "lan/lanhostpolicy.h"

#include "lan/networklocality.h"

namespace pellix::lan {

bool LANHostPolicy::isLoopback(const QString &hostText) {
    QString host = hostText.toLower();
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    if (host == u"localhost" || host.endsWith(u".localhost")) return true;
    if (auto v6 = parseIPv6(host)) {
        static const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return v6->bytes == loopback;
    }
    if (auto v4 = parseIPv4Loose(host)) return v4->bytes[0] == 127;
    return false;
}

}  // namespace pellix::lan
