#pragma once

#include "lock/applockcontroller.h"

#include <QString>

#include <expected>

namespace pellix::lock {

// Whether running an intent can show the owner's stored content.
enum class IntentExposure { reveals, revealsNothing };
QString rawValue(IntentExposure e);
std::optional<IntentExposure> intentExposureFromRawValue(const QString &raw);

// Which intents and entity queries reveal content, by their names.
class AppLockIntentTable {
public:
    static const QHash<QString, IntentExposure> &classification();
    // A name the table does not hold counts as revealing.
    static IntentExposure exposure(const QString &name);
};

// What a refused intent is told.
struct AppLockedError {
    bool operator==(const AppLockedError &) const = default;
    static QString errorDescription();
    static QString failureReason();
};

// Refuses content-revealing intents while the content is locked. The registered controller
// decides; without one (no lock in this process) the stored switch does.
class AppLockIntentGate {
public:
    static bool isContentLocked(Instant now, const AppLockRegistry &registry, const AppLockSettings &settings);
    static std::expected<void, AppLockedError> requireUnlocked(const QString &name, Instant now,
                                                               const AppLockRegistry &registry,
                                                               const AppLockSettings &settings);
};

// Notification bodies: never quote content while the lock is switched on.
class NotificationContentPolicy {
public:
    static inline const QString genericBody = QStringLiteral("Open Pellix to read it.");
    static constexpr qsizetype limit = 220;  // the senders' cut, in user-perceived characters

    static QString body(const QString &text, bool appLockEnabled, qsizetype limit = NotificationContentPolicy::limit);
    // The published state's switch, for a reader in another process; absent or unreadable: off.
    static bool appLockEnabledNow(const platform::Defaults *defaults);
    // This process's readers: the controller's switch; without a controller, the stored one.
    static bool appLockEnabledNow(const AppLockRegistry &registry, const AppLockSettings &settings);
};

}  // namespace pellix::lock
