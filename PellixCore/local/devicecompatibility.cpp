#include "local/devicecompatibility.h"

#include "local/bytecountformat.h"
#include "platform/availablememory.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cmath>
#include <limits>

namespace pellix::local {

namespace {

std::optional<qint64> readNumber(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QByteArray readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

quint64 LinuxDeviceProbe::physicalRAMBytes() const {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return quint64(pages) * quint64(pageSize);
}

std::optional<quint64> LinuxDeviceProbe::availableMemoryBytes() const {
    return platform::availableMemoryBytes(m_proc, m_sys);
}

ThermalState LinuxDeviceProbe::thermalState() const {
    const QDir thermal(m_sys + QStringLiteral("/class/thermal"));
    for (const QString &zone : thermal.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = thermal.filePath(zone);
        const auto temperature = readNumber(base + QStringLiteral("/temp"));
        if (!temperature) continue;
        for (int trip = 0; trip < 32; ++trip) {
            const QString prefix = base + QStringLiteral("/trip_point_%1_").arg(trip);
            const QByteArray type = readText(prefix + QStringLiteral("type")).trimmed();
            if (type.isEmpty()) break;
            if (type != "critical") continue;
            const auto limit = readNumber(prefix + QStringLiteral("temp"));
            if (limit && *limit > 0 && *temperature >= *limit) return ThermalState::critical;
        }
    }
    return ThermalState::nominal;
}

namespace {
// How each level is shown: its text, symbol and colour.
struct LevelLook {
    DeviceCompatibility::Level level;
    const char *label;
    const char *systemImage;
    const char *colorHex;
};

constexpr LevelLook levelLooks[] = {
    {DeviceCompatibility::Level::compatible, "Compatible with this device", "checkmark.circle.fill", "#34C759"},
    {DeviceCompatibility::Level::tight, "May run, but tight on memory", "exclamationmark.triangle.fill", "#FF9500"},
    {DeviceCompatibility::Level::incompatible, "Not enough memory on this device", "xmark.circle.fill", "#FF3B30"},
};

QString lookOf(DeviceCompatibility::Level level, const char *LevelLook::*part) {
    for (const auto &look : levelLooks)
        if (look.level == level) return QString::fromLatin1(look.*part);
    return {};
}
}  // namespace

QString DeviceCompatibility::label(Level level) { return lookOf(level, &LevelLook::label); }
QString DeviceCompatibility::systemImage(Level level) { return lookOf(level, &LevelLook::systemImage); }
QString DeviceCompatibility::colorHex(Level level) { return lookOf(level, &LevelLook::colorHex); }

DeviceCompatibility::Level DeviceCompatibility::level(quint64 minRAMBytes, double tightFactor, quint64 physical) {
    if (physical < minRAMBytes) return Level::incompatible;
    // Out-of-range products saturate instead of being undefined.
    const double product = std::trunc(double(minRAMBytes) * tightFactor);
    quint64 threshold = 0;
    if (std::isnan(product) || product <= 0) threshold = 0;
    else if (product >= 18446744073709551615.0) threshold = std::numeric_limits<quint64>::max();
    else threshold = quint64(product);
    return physical < threshold ? Level::tight : Level::compatible;
}

QString DeviceCompatibility::formattedPhysicalRAM(const DeviceProbe &probe) {
    return ByteCountFormat::memory(probe.physicalRAMBytes());
}

}  // namespace pellix::local
