#pragma once

#include "lock/applockpolicy.h"

#include <QByteArray>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::lock {

// The copy of the lock state published in the app-group defaults for readers in other
// processes. In this process every reader asks the controller instead.
struct AppLockSharedState {
    bool enabled = false;
    bool locked = false;
    qint64 delaySeconds = 0;
    std::optional<Instant> awaySince;

    bool operator==(const AppLockSharedState &) const = default;

    static inline const QString defaultsKey = QStringLiteral("appLock.sharedState.v1");
    static const QStringList &widgetKinds();
    // "awaySince" counts seconds from this instant (2001-01-01 00:00:00 UTC).
    static constexpr Instant referenceDate = 978'307'200'000;

    // One compact JSON object; "awaySince" in seconds since 2001 with the millisecond fraction.
    QByteArray encoded() const;
    // Nothing for bytes that are not such an object.
    static std::optional<AppLockSharedState> decoded(const QByteArray &bytes);

    // Stores nothing into an absent suite.
    static void write(const AppLockSharedState &state, platform::Defaults *defaults);
    // Lock off for an absent suite or a missing key; locked for a stored value that is not bytes
    // or bytes that do not decode.
    static AppLockSharedState read(const platform::Defaults *defaults);

    bool isContentLocked(Instant at) const;
    static bool isContentLockedNow(const platform::Defaults *defaults, Instant now);
    static bool isContentLockedForLiveActivity(bool appIsActive, const platform::Defaults *defaults, Instant now);
    // The next moment the content lock engages with nothing else changing, if any.
    std::optional<Instant> nextLockTransition(Instant after) const;
};

// Writes the published state off the UI thread, one write at a time in the order asked, each
// followed by the widgets' reload for both kinds. The suite is opened anew for every write.
class AppLockSharedStateWriter {
public:
    using SuiteOpener = std::function<std::shared_ptr<platform::Defaults>()>;
    explicit AppLockSharedStateWriter(SuiteOpener openSuite);
    ~AppLockSharedStateWriter();

    void publish(const AppLockSharedState &state);
    // Blocks until every write asked for so far has landed (the root's end, tests).
    void waitUntilWritten();

private:
    SuiteOpener m_openSuite;
    QThreadPool m_thread;
};

}  // namespace pellix::lock
