#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The settings window's fixed texts that more than one pane or sheet shows.
namespace pellix::settings::SettingsCopy {

// One cloud provider of the consent sheet's "Who Receives Your Data".
struct ConsentProvider {
    QString id, name, icon, color, description;
};
// Always these six, in this order, whatever the user has set up.
const QList<ConsentProvider> &consentProviders();

// One line of the consent sheet: a symbol, its colour token and the text.
struct ConsentBullet {
    QString symbol, color, text;
};
const QList<ConsentBullet> &dataSent();

// What sync copies off this computer, as the privacy texts tell it: they follow the build (the
// account tier) and the user's state (sync on, and for which categories).
struct SyncDisclosure {
    bool accountTier = false;
    bool syncOn = false;
    QStringList categories;  // the titles of what sync copies while it is on, in the sync pane's order
    bool operator==(const SyncDisclosure &) const = default;
};
// Where saved chats and memories are kept and what sync copies of them.
QString syncStatement(const SyncDisclosure &sync);
QList<ConsentBullet> notDone(const SyncDisclosure &sync);

// The maker's privacy-policy page, a fixed setting of the application.
inline const QString privacyPolicyURL = QStringLiteral("https://pellix.app/privacy");

// The compatible services the custom provider editor lists for reading: {name, base URL}.
const QList<std::pair<QString, QString>> &compatibleServices();

}  // namespace pellix::settings::SettingsCopy
