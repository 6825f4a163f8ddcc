#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace pellix::store {

// One built-in 3-D companion character an agent can be shown as.
struct CompanionCharacter {
    QString id;
    QString name;
    QString characterDescription;
    QString thumbnailAssetName;  // "character_" + id
    QUrl usdzDownloadURL;
    QUrl manifestURL;
    QString usdzSHA256;  // 64 lower-case hex digits

    CompanionCharacter(const QString &id, const QString &name, const QString &characterDescription,
                       const QString &downloadBase, const QString &usdzAsset, const QString &manifestAsset,
                       const QString &usdzSHA256);

    friend bool operator==(const CompanionCharacter &, const CompanionCharacter &) = default;
};

size_t qHash(const CompanionCharacter &c, size_t seed = 0);

namespace CompanionCharacterCatalog {
// The release-download root of the repository that publishes the character files.
extern const QString releaseRoot;
// releaseRoot + "/releases/download/character-" + id + "-v1"
QString downloadBase(const QString &id);
const QList<CompanionCharacter> &all();
// Exact, case-sensitive match on id.
std::optional<CompanionCharacter> character(const QString &id);
}  // namespace CompanionCharacterCatalog

}  // namespace pellix::store
