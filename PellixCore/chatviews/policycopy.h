#pragma once

#include <QString>

namespace pellix::chatviews {

// Help texts of the reading views and chat settings, in British English.
struct PolicyCopy {
    enum class Platform { iPhone, mac };
    static QString device(Platform p) { return p == Platform::mac ? QStringLiteral("this computer") : QStringLiteral("this device"); }
    // Secrets live in the desktop's Secret Service keyring, not in a Mac Keychain.
    static QString keychain(Platform p) {
        return p == Platform::mac ? QStringLiteral("this computer's keyring") : QStringLiteral("this device's Keychain");
    }
    static QString press(Platform p) { return p == Platform::mac ? QStringLiteral("click") : QStringLiteral("tap"); }
    static QString pressed(Platform p) { return press(p); }

    // Host of the public price list download; the address itself is a provider setting.
    static inline const QString openRouterPriceHost = QStringLiteral("openrouter.ai");

    static QString readingAndSettings(Platform platform);
    static QString tipReadingAndSettings(Platform platform);
    static QString handsFreeVoice(Platform platform);
    static QString tipHandsFreeVoice(Platform platform);
    static QString appLockFooter(Platform platform);
    static QString tipAppLock(Platform platform);
    static QString backupAndImport(Platform platform);
    static QString tipBackup(Platform platform);
    static QString spendingCap(Platform platform);
    static QString tipMonthlyBudget(Platform platform);
    static QString openRouterPrices(Platform platform);
    static QString toolPermissions(Platform platform);
    static QString tipToolPermissions(Platform platform);
    static QString untrustedText(Platform platform);
    static const QString localServers;
    static const QString localServersUnavailable;
    static QString chartsSwitch(Platform platform);
    static QString iCloud(Platform platform);
    // The help guide's account-tier topics: the optional account, and sync.
    static QString plusAccount(Platform platform);
    static QString plusSync(Platform platform);
    // The included hosted model: its topic's title, its tip and its help text.
    static inline const QString includedAIHelpTitle = QStringLiteral("Pellix Included");
    static QString tipIncludedAI(Platform platform);
    static QString plusIncludedAI(Platform platform);
    // Share links: the host names and the address for removal requests come from the deployment.
    static QString plusShares(Platform platform, const QString &accountServerHost, const QString &shareHost,
                              const QString &supportEmail);
    static QString tipShares(Platform platform);
    static QString ownServers(Platform platform);
    static const QString shareModels;
    static const QString useMacModels;
    static QString tipOwnServer(Platform platform);
    static QString connectors(Platform platform);
    static QString tipConnectors(Platform platform);
    static QString privacySummary(Platform platform);
    static QString tipPrivateByDefault(Platform platform);
    // The same where the optional account can be signed in to (with accountTier off, as above):
    // they name the account server and only the account features this build has.
    static QString privacySummary(Platform platform, bool accountTier);
    static QString tipPrivateByDefault(Platform platform, bool accountTier);

    // Topics joined from the texts above, one empty line between them.
    static QString ownServersAndConnectorsTopic(Platform platform);
    static QString spendingAndPermissionsTopic(Platform platform);
    // With the account tier the sync paragraph says what sync copies, in place of "No sync".
    static QString spendingAndPermissionsTopic(Platform platform, bool accountTier);
};

}  // namespace pellix::chatviews
