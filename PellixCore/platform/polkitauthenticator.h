#pragma once

#include "platform/appauthenticating.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

#include <sys/types.h>

namespace pellix::platform {

// The desktop's own prompt: polkit's agent asks, so Pellix never sees the password. Each reason
// has an action of its own, whose message the agent shows. Where polkit cannot ask (no polkitd,
// the action not installed, no agent for the challenge) the fallback (PAM) asks instead.
class PolkitAuthenticator final : public AppAuthenticating {
public:
    struct Subject {
        qint64 pid = 0;
        quint64 startTime = 0;  // clock ticks since boot, from /proc/<pid>/stat
        qint32 uid = -1;
        static Subject ofThisProcess();
        static Subject ofProcess(qint64 pid, qint32 uid);
    };
    struct Options {
        Subject subject = Subject::ofThisProcess();
        QDBusConnection bus = QDBusConnection::systemBus();
    };

    static inline const QString unlockAction = QStringLiteral("com.pellix.app-lock.unlock");
    static inline const QString enableAction = QStringLiteral("com.pellix.app-lock.enable");
    static inline const QString disableAction = QStringLiteral("com.pellix.app-lock.disable");
    // The action of a reason text; empty for a reason without one.
    static QString actionFor(const QString &reason);

    PolkitAuthenticator(Options options, std::shared_ptr<AppAuthenticating> fallback);

    // What the fallback answers: a missing agent, polkitd or action never reads as "none".
    AppAuthAvailability availability() override;
    QCoro::Task<AppAuthResult> authenticate(QString reason, std::stop_token stop = {}) override;

private:
    Options m_options;
    std::shared_ptr<AppAuthenticating> m_fallback;
};

// The application's authenticator: polkit with PAM behind it, or PAM alone for a process
// running as root (polkit authorises uid 0 without asking).
class LocalAuthenticator final : public AppAuthenticating {
public:
    explicit LocalAuthenticator(std::shared_ptr<AppAuthenticating> pam, uid_t effectiveUid);
    static std::shared_ptr<LocalAuthenticator> live();

    AppAuthAvailability availability() override;
    QCoro::Task<AppAuthResult> authenticate(QString reason, std::stop_token stop = {}) override;
    // Whom a prompt goes to: polkit's (with PAM behind it) or PAM's.
    const std::shared_ptr<AppAuthenticating> &prompt() const { return m_prompt; }
    // The PAM side, whose conversation the screens hold.
    const std::shared_ptr<AppAuthenticating> &pam() const { return m_pam; }

private:
    std::shared_ptr<AppAuthenticating> m_pam;
    std::shared_ptr<AppAuthenticating> m_prompt;
};

}  // namespace pellix::platform
