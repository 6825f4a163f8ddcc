#include "store/standingagent.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &StandingAgent::description() {
    static EntityDescription d = describeEntity<StandingAgent>(QStringLiteral("StandingAgent"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("name"), FieldKind::String},
        {QStringLiteral("goal"), FieldKind::String},
        {QStringLiteral("providerId"), FieldKind::String},
        {QStringLiteral("model"), FieldKind::String},
        {QStringLiteral("isEnabled"), FieldKind::Bool},
        {QStringLiteral("frequencyRaw"), FieldKind::String},
        {QStringLiteral("preferredHour"), FieldKind::Int},
        {QStringLiteral("lastRunAt"), FieldKind::OptDateTime},
        {QStringLiteral("lastFailureReason"), FieldKind::OptString},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("targetThreadId"), FieldKind::OptString},
        {QStringLiteral("systemImage"), FieldKind::String},
        {QStringLiteral("themeColorHex"), FieldKind::String},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(StandingAgent)

void StandingAgent::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fName, QString(QStringLiteral("Standing Agent")));
    set(fGoal, QString(QString()));
    set(fProviderId, QString(QStringLiteral("openai")));
    set(fModel, QString(QStringLiteral("gpt-6-luna")));
    set(fIsEnabled, bool(true));
    set(fFrequencyRaw, QString(QStringLiteral("daily")));
    set(fPreferredHour, qint64(8));
    set(fCreatedAt, Date(currentDate()));
    set(fSystemImage, QString(QStringLiteral("clock.badge")));
    set(fThemeColorHex, QString(QStringLiteral("#5E5CE6")));
}

StandingAgent::StandingAgent(const QString &id, const QString &name, const QString &goal, const QString &providerId,
                             const QString &model, bool isEnabled, StandingAgentFrequency frequency,
                             qint64 preferredHour, std::optional<Date> lastRunAt,
                             const std::optional<QString> &lastFailureReason, Date createdAt,
                             const std::optional<QString> &targetThreadId, const QString &systemImage,
                             const QString &themeColorHex)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setName(name);
    setGoal(goal);
    setProviderId(providerId);
    setModel(model);
    setIsEnabled(isEnabled);
    setFrequencyRaw(store::rawValue(frequency));
    setPreferredHour(preferredHour);
    setLastRunAt(lastRunAt);
    setLastFailureReason(lastFailureReason);
    setCreatedAt(createdAt);
    setTargetThreadId(targetThreadId);
    setSystemImage(systemImage);
    setThemeColorHex(themeColorHex);
}

QString rawValue(StandingAgentFrequency f) {
    return f == StandingAgentFrequency::weekly ? QStringLiteral("weekly") : QStringLiteral("daily");
}

std::optional<StandingAgentFrequency> standingAgentFrequencyFromRaw(const QString &raw) {
    for (auto f : allStandingAgentFrequencies)
        if (raw == rawValue(f)) return f;
    return std::nullopt;
}

QString displayName(StandingAgentFrequency f) {
    return f == StandingAgentFrequency::weekly ? QStringLiteral("Weekly") : QStringLiteral("Daily");
}

qint64 runIntervalSeconds(StandingAgentFrequency f) { return f == StandingAgentFrequency::weekly ? 561'600 : 72'000; }

StandingAgentFrequency StandingAgent::frequency() const {
    return standingAgentFrequencyFromRaw(frequencyRaw()).value_or(StandingAgentFrequency::daily);
}

bool StandingAgent::isDue(Date now) const {
    if (!isEnabled()) return false;
    const auto last = lastRunAt();
    if (!last) return true;
    return now - *last >= std::chrono::seconds(runIntervalSeconds(frequency()));
}

std::optional<Date> StandingAgent::approximateNextRunAt(Date now) const {
    if (!isEnabled()) return std::nullopt;
    const auto last = lastRunAt();
    if (!last) return std::nullopt;
    const Date candidate = *last + std::chrono::seconds(runIntervalSeconds(frequency()));
    if (candidate > now) return candidate;
    return std::nullopt;
}

}  // namespace pellix::store
