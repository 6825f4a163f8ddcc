#pragma once

#include "store/persistentmodel.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

enum class StandingAgentFrequency { daily, weekly };
QString rawValue(StandingAgentFrequency f);
std::optional<StandingAgentFrequency> standingAgentFrequencyFromRaw(const QString &raw);
QString displayName(StandingAgentFrequency f);
// Fixed seconds, shorter than a day and a week so a run drifting a little still comes round.
qint64 runIntervalSeconds(StandingAgentFrequency f);
inline constexpr StandingAgentFrequency allStandingAgentFrequencies[] = {StandingAgentFrequency::daily,
                                                                         StandingAgentFrequency::weekly};

// A goal a model carries out daily or weekly, posting into a thread of its own.
class StandingAgent final : public PersistentModel {
public:
    enum Field {
        fId,
        fName,
        fGoal,
        fProviderId,
        fModel,
        fIsEnabled,
        fFrequencyRaw,
        fPreferredHour,
        fLastRunAt,
        fLastFailureReason,
        fCreatedAt,
        fTargetThreadId,
        fSystemImage,
        fThemeColorHex,
        fieldCount
    };

    PELLIX_ENTITY(StandingAgent)
    StandingAgent(const QString &id, const QString &name, const QString &goal, const QString &providerId,
                  const QString &model, bool isEnabled, StandingAgentFrequency frequency, qint64 preferredHour,
                  std::optional<Date> lastRunAt, const std::optional<QString> &lastFailureReason, Date createdAt,
                  const std::optional<QString> &targetThreadId, const QString &systemImage,
                  const QString &themeColorHex);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString name() const { return get<QString>(fName); }
    void setName(const QString &v) { set(fName, v); }
    QString goal() const { return get<QString>(fGoal); }
    void setGoal(const QString &v) { set(fGoal, v); }
    QString providerId() const { return get<QString>(fProviderId); }
    void setProviderId(const QString &v) { set(fProviderId, v); }
    QString model() const { return get<QString>(fModel); }
    void setModel(const QString &v) { set(fModel, v); }
    bool isEnabled() const { return get<bool>(fIsEnabled); }
    void setIsEnabled(bool v) { set(fIsEnabled, v); }
    QString frequencyRaw() const { return get<QString>(fFrequencyRaw); }
    void setFrequencyRaw(const QString &v) { set(fFrequencyRaw, v); }
    qint64 preferredHour() const { return get<qint64>(fPreferredHour); }
    void setPreferredHour(qint64 v) { set(fPreferredHour, v); }
    std::optional<Date> lastRunAt() const { return get<std::optional<Date>>(fLastRunAt); }
    void setLastRunAt(std::optional<Date> v) { set(fLastRunAt, v); }
    std::optional<QString> lastFailureReason() const { return get<std::optional<QString>>(fLastFailureReason); }
    void setLastFailureReason(const std::optional<QString> &v) { set(fLastFailureReason, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    std::optional<QString> targetThreadId() const { return get<std::optional<QString>>(fTargetThreadId); }
    void setTargetThreadId(const std::optional<QString> &v) { set(fTargetThreadId, v); }
    QString systemImage() const { return get<QString>(fSystemImage); }
    void setSystemImage(const QString &v) { set(fSystemImage, v); }
    QString themeColorHex() const { return get<QString>(fThemeColorHex); }
    void setThemeColorHex(const QString &v) { set(fThemeColorHex, v); }

    StandingAgentFrequency frequency() const;
    void setFrequency(StandingAgentFrequency f) { setFrequencyRaw(store::rawValue(f)); }
    // Both read the current time once; the overloads taking `now` are the same rule at that time.
    bool isDue() const { return isDue(currentDate()); }
    bool isDue(Date now) const;
    std::optional<Date> approximateNextRunAt() const { return approximateNextRunAt(currentDate()); }
    std::optional<Date> approximateNextRunAt(Date now) const;
};

}  // namespace pellix::store
