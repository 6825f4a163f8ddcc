#include "local/localmodelsafety.h"

#include "local/bytecountformat.h"

#include <QFileInfo>

#include <limits>

namespace pellix::local {

LocalModelSafety::Verdict LocalModelSafety::evaluate(quint64 modelFileBytes, std::optional<quint64> available,
                                                     ThermalState thermal) {
    if (thermal == ThermalState::critical)
        return Verdict::refuse(QStringLiteral("Device Too Hot"),
                               QStringLiteral("This device is at a critical temperature, so on-device generation is "
                                              "paused to protect it. Let it cool for a few minutes, or use a cloud model "
                                              "for now."));
    if (!available) return Verdict::allow();
    // Saturating: a file within the margin of the largest count still needs everything.
    const quint64 needed = modelFileBytes > std::numeric_limits<quint64>::max() - memoryMargin
                               ? std::numeric_limits<quint64>::max()
                               : modelFileBytes + memoryMargin;
    if (*available < needed)
        return Verdict::refuse(
            QStringLiteral("Not Enough Free Memory"),
            QStringLiteral("This model needs about **%1** but only **%2** is available to Pellix right now. Close other "
                           "apps and try again, or pick a smaller model in **Settings → Local Models**.")
                .arg(ByteCountFormat::memory(modelFileBytes), ByteCountFormat::memory(*available)));
    return Verdict::allow();
}

LocalModelSafety::Verdict LocalModelSafety::check(const QString &modelPath, const DeviceProbe &probe) {
    const QFileInfo info(modelPath);
    const quint64 size = info.exists() ? quint64(std::max<qint64>(info.size(), 0)) : 0;
    return evaluate(size, probe.availableMemoryBytes(), probe.thermalState());
}

}  // namespace pellix::local
