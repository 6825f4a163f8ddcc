#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::ownservers {

// What a sharing computer hands to a device that pairs with it, as the link
// "pellix://pair?name=…&addresses=…&port=…&code=…&fingerprint=…&id=…".
struct PairDetails {
    QString name;
    QStringList addresses;  // numeric addresses or host names, tried in order
    int port = 0;
    QString code;         // eight digits
    QString fingerprint;  // base64url SHA-256 of the server's SubjectPublicKeyInfo
    QString installId;

    QString link() const;
    // Nothing when the text is not a pair link or a part is missing or unusable.
    static std::optional<PairDetails> fromLink(const QString &link);
    bool operator==(const PairDetails &) const = default;
};

// Text from another device or the network, fit for one line of a screen: no control or
// format characters, trimmed, cut to `limit` characters.
QString shownText(const QString &text, qsizetype limit = 120);

// A fingerprint as both screens show it for comparing: its first 16 characters in groups of four.
QString shortFingerprint(const QString &fingerprint);

}  // namespace pellix::ownservers
