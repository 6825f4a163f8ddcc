#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace pellix::local {

enum class ThermalState { nominal, fair, serious, critical };

// What the machine reports about itself; tests pass a fixed one.
class DeviceProbe {
public:
    virtual ~DeviceProbe() = default;
    virtual quint64 physicalRAMBytes() const = 0;
    // The memory this process could still take, or nothing when unknown.
    virtual std::optional<quint64> availableMemoryBytes() const = 0;
    virtual ThermalState thermalState() const = 0;
};

// Linux: physical memory from sysconf; free memory from MemAvailable, lowered to what the
// process's cgroup limit leaves; critical when a thermal zone is at its critical trip point.
class LinuxDeviceProbe final : public DeviceProbe {
public:
    explicit LinuxDeviceProbe(QString procRoot = QStringLiteral("/proc"), QString sysRoot = QStringLiteral("/sys"))
        : m_proc(std::move(procRoot)), m_sys(std::move(sysRoot)) {}

    quint64 physicalRAMBytes() const override;
    std::optional<quint64> availableMemoryBytes() const override;
    ThermalState thermalState() const override;

private:
    QString m_proc;
    QString m_sys;
};

// Whether a model's memory need fits this machine.
class DeviceCompatibility {
public:
    enum class Level { compatible, tight, incompatible };

    static QString label(Level level);
    static QString systemImage(Level level);
    static QString colorHex(Level level);

    // The screens grade with a tight factor of 1.25.
    static Level level(quint64 minRAMBytes, double tightFactor, quint64 physicalRAMBytes);
    static Level level(quint64 minRAMBytes, double tightFactor, const DeviceProbe &probe) {
        return level(minRAMBytes, tightFactor, probe.physicalRAMBytes());
    }
    static QString formattedPhysicalRAM(const DeviceProbe &probe);
};

}  // namespace pellix::local
