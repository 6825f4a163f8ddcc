#pragma once

#include "local/devicecompatibility.h"

#include <QString>

#include <optional>

namespace pellix::local {

// Whether on-device generation may start now: not at a critical temperature, and not with less
// free memory than the model file plus a margin.
class LocalModelSafety {
public:
    static constexpr quint64 memoryMargin = 67108864;  // 64 MiB

    struct Verdict {
        bool ok = true;
        QString title;
        QString body;
        static Verdict allow() { return {}; }
        static Verdict refuse(QString title, QString body) { return {false, std::move(title), std::move(body)}; }
        bool operator==(const Verdict &) const = default;
    };

    static Verdict evaluate(quint64 modelFileBytes, std::optional<quint64> availableMemoryBytes, ThermalState thermal);
    // Reads the file's size (0 when unreadable), the free memory and the thermal state.
    static Verdict check(const QString &modelPath, const DeviceProbe &probe);
};

}  // namespace pellix::local
