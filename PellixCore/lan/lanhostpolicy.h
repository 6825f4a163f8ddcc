#pragma once

#include <QString>

namespace pellix::lan {

class LANHostPolicy {
public:
    // True for "localhost", "*.localhost", an IPv4 address in 127/8 (in any form the resolver
    // reads) and ::1; false for every other name or address.
    static bool isLoopback(const QString &host);
};

}  // namespace pellix::lan
