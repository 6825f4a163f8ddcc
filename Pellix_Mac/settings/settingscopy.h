#pragma once

#include <QList>
#include <QString>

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
const QList<ConsentBullet> &notDone();

// The maker's privacy-policy page, a fixed setting of the application.
inline const QString privacyPolicyURL = QStringLiteral("https://pellix.app/privacy");

// The compatible services the custom provider editor lists for reading: {name, base URL}.
const QList<std::pair<QString, QString>> &compatibleServices();

}  // namespace pellix::settings::SettingsCopy
