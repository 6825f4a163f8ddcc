/*
 * Decides what may leave the application while the lock is in use: whether a named intent may run,
 * and what a notification may say. Intents depend on whether content is locked at that moment,
 * while notifications depend only on whether the lock is switched on. Both ask the registered
 * controller first and fall back to the stored switch when there is none; a separate overload
 * reads the published state instead.
 */
#include "lock/applockintentgate.h"

#include "text/textutil.h"

#include <QCoreApplication>
#include <QHash>

namespace pellix::lock {

QString rawValue(IntentExposure e) {
    return e == IntentExposure::reveals ? QStringLiteral("reveals") : QStringLiteral("revealsNothing");
}

// The match is exact and case-sensitive, and an unknown string gives nothing, leaving the choice
// to the caller.
std::optional<IntentExposure> intentExposureFromRawValue(const QString &raw) {
    if (raw == QLatin1String("reveals")) return IntentExposure::reveals;
    if (raw == QLatin1String("revealsNothing")) return IntentExposure::revealsNothing;
    return std::nullopt;
}

const QHash<QString, IntentExposure> &AppLockIntentTable::classification() {
    using E = IntentExposure;
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const QHash<QString, IntentExposure> table{
        {QStringLiteral("StartVoiceConversationIntent"), E::revealsNothing},
        {QStringLiteral("AskAgentIntent"), E::revealsNothing},
        {QStringLiteral("AskSpecificAgentIntent"), E::reveals},
        {QStringLiteral("SearchMemoryIntent"), E::reveals},
        {QStringLiteral("SaveMemoryIntent"), E::reveals},
        {QStringLiteral("SummarizeTextIntent"), E::revealsNothing},
        {QStringLiteral("TranslateTextIntent"), E::revealsNothing},
        {QStringLiteral("WebSearchIntent"), E::revealsNothing},
        {QStringLiteral("QuickRewriteIntent"), E::revealsNothing},
        {QStringLiteral("MemoryStatsIntent"), E::reveals},
        {QStringLiteral("ExportChatIntent"), E::reveals},
        {QStringLiteral("GenerateCodeIntent"), E::revealsNothing},
        {QStringLiteral("AnalyzeTextIntent"), E::revealsNothing},
        {QStringLiteral("AIProviderQuery"), E::revealsNothing},
        {QStringLiteral("AgentQuery"), E::reveals},
        {QStringLiteral("ChatThreadQuery"), E::reveals},
    };
    return table;
}

// A new intent that is not added to the table is refused while content is locked, so one that
// shows nothing must be listed to run then.
IntentExposure AppLockIntentTable::exposure(const QString &name) {
    return classification().value(name, IntentExposure::reveals);
}

QString AppLockedError::errorDescription() {
    return QCoreApplication::translate("AppLock", "Unlock Pellix to use this.");
}

QString AppLockedError::failureReason() {
    return QCoreApplication::translate(
        "AppLock", "App lock is on and Pellix is locked. Open Pellix and unlock it, then run this again.");
}

bool AppLockIntentGate::isContentLocked(Instant now, const AppLockRegistry &registry, const AppLockSettings &settings) {
    // The strong pointer keeps the controller alive for the query. Without a controller, the time
    // and delay play no part: a stored switch that is on counts as locked.
    if (auto controller = registry.controller.lock()) return controller->isContentLocked(now);
    return settings.isEnabled();
}

std::expected<void, AppLockedError> AppLockIntentGate::requireUnlocked(const QString &name, Instant now,
                                                                        const AppLockRegistry &registry,
                                                                        const AppLockSettings &settings) {
    // Intents that reveal nothing pass before the lock state is looked at.
    if (AppLockIntentTable::exposure(name) == IntentExposure::revealsNothing) return {};
    if (isContentLocked(now, registry, settings)) return std::unexpected(AppLockedError{});
    return {};
}

QString NotificationContentPolicy::body(const QString &text, bool appLockEnabled, qsizetype limit) {
    // The generic text replaces the whole body even while the application is unlocked. With the
    // lock off, the cut counts graphemes, so an emoji made of several code points is not split.
    if (appLockEnabled) return genericBody;
    return text::graphemePrefix(text, limit);
}

bool NotificationContentPolicy::appLockEnabledNow(const platform::Defaults *defaults) {
    return AppLockSharedState::read(defaults).enabled;
}

bool NotificationContentPolicy::appLockEnabledNow(const AppLockRegistry &registry, const AppLockSettings &settings) {
    // Asks whether the lock is enabled, not whether it is locked now, to match what body()
    // expects.
    if (auto controller = registry.controller.lock()) return controller->isEnabled();
    return settings.isEnabled();
}

}  // namespace pellix::lock
