#pragma once

#include "local/devicecompatibility.h"
#include "local/ggufcheck.h"

#include <QString>

#include <optional>

namespace pellix::local {

// Whether on-device generation may start now: not at a critical temperature, and not with less
// free memory than the model file, the KV cache of the chosen context and a margin. llama.cpp
// clears the cache buffer it allocates, so a size that overcommit lets through would be met by
// the OOM killer rather than by a failed allocation.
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

    // Keys and values of every layer at 2 bytes each (F16) for contextTokens; the key and value
    // lengths default to the embedding length over the heads, the KV heads to the heads.
    // Saturates instead of wrapping; 0 when the header names no layers.
    static quint64 kvCacheBytes(const GGUFShape &shape, quint64 contextTokens);
    static Verdict evaluate(quint64 modelFileBytes, std::optional<quint64> availableMemoryBytes, ThermalState thermal,
                            quint64 kvCacheBytes = 0);
    // Reads the file's size (0 when unreadable) and header, the free memory and the thermal state.
    static Verdict check(const QString &modelPath, const DeviceProbe &probe, quint64 contextTokens = 0);
};

}  // namespace pellix::local
