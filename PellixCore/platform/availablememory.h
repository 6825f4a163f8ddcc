#pragma once

#include <QString>

#include <optional>

namespace pellix::platform {

// The memory this process could still take: MemAvailable, lowered to what the process's
// cgroup (v2) limit leaves; nothing when /proc does not say. The roots are for tests.
std::optional<quint64> availableMemoryBytes(const QString &procRoot = QStringLiteral("/proc"),
                                            const QString &sysRoot = QStringLiteral("/sys"));

}  // namespace pellix::platform
