#include "store/companioncharacter.h"

#include <QHashFunctions>

namespace pellix::store {

CompanionCharacter::CompanionCharacter(const QString &id, const QString &name, const QString &characterDescription,
                                       const QString &downloadBase, const QString &usdzAsset,
                                       const QString &manifestAsset, const QString &usdzSHA256)
    : id(id),
      name(name),
      characterDescription(characterDescription),
      thumbnailAssetName(QStringLiteral("character_") + id),
      usdzDownloadURL(downloadBase + u'/' + usdzAsset),
      manifestURL(downloadBase + u'/' + manifestAsset),
      usdzSHA256(usdzSHA256) {}

size_t qHash(const CompanionCharacter &c, size_t seed) {
    return qHashMulti(seed, c.id, c.name, c.characterDescription, c.thumbnailAssetName, c.usdzDownloadURL, c.manifestURL,
                      c.usdzSHA256);
}

namespace CompanionCharacterCatalog {

// Deployment data: the publishing repository and the digests of the files published there. The
// digest table is replaced together with the files at each release of the characters; a
// download whose digest does not match is refused.
const QString releaseRoot = QStringLiteral("https://github.com/pellix-app/pellix-companions");

namespace {
struct Row {
    const char *id;
    const char *name;
    const char *description;
    const char *sha256;
};
constexpr Row rows[] = {
    {"nova", "Nova",
     "A small humanoid robot with soft rounded features, sky-blue and white color palette, a glowing circular star-shaped emblem on its chest, big friendly round eyes with a small smile.",
     "1b7318b0e2637be738cc51ce26de675492ca7246f02c6e75849cc2f72af9e24f"},
    {"ember", "Ember",
     "A small humanoid robot with soft rounded features, warm orange and cream color palette, a glowing flame-shaped emblem on its chest, big friendly round eyes with a small smile.",
     "3dd2b0a7bcab29e49f4a89dcac50bc3a7f61a07678a9cf573a6ddf5b062a83ce"},
    {"pixel", "Pixel",
     "A small humanoid robot with slightly blocky rounded features, mint-green and white color palette, small square panel details on its joints, big friendly round eyes with a small smile.",
     "67e2728ed241c00049c988cf64ad1e0adf4b4b35fbafc6661f649787026f65d6"},
    {"sage", "Sage",
     "A small humanoid robot with soft rounded features, soft lavender-purple and white color palette, two small leaf-shaped antennae on its head, big calm round eyes with a gentle smile.",
     "9aacb89092b1c4ddc4087fb661657ccfd4a50770bd21637f7b03cae13394556b"},
    {"bolt", "Bolt",
     "A small humanoid robot with soft rounded features, bright yellow and white color palette, a glowing lightning-bolt emblem on its chest, big energetic round eyes with a wide smile.",
     "e4221dd43e96aab2eba9aedf0faf58793995fd018c3b4fb8bb40bb6065c7f940"},
    {"luna", "Luna",
     "A small humanoid robot with soft rounded features, pale lavender-blue and white color palette, a crescent-moon shaped visor over its eyes, gentle smile.",
     "f93caf17cb3d3e9aea7cba2f8aaa0125ec671c8d486bbb97bb34f664b31c22cb"},
    {"coral", "Coral",
     "A small humanoid robot with soft rounded features, coral-pink and cream color palette, small rounded shell-like shoulder pads, big friendly round eyes with a small smile.",
     "3de1ac64dea142e726eafdd9901f017be9aeda1daf9dd0805fe2b9d375e740b5"},
    {"flint", "Flint",
     "A small humanoid robot with soft rounded but sturdy features, charcoal-grey body with orange accent stripes, big friendly round eyes with a confident small smile.",
     "f7d60cd1174baa16e72df6545d15959214935b6ef9bbdc630cea91db2687c14b"},
    {"willow", "Willow",
     "A small humanoid robot with soft rounded features, teal and white color palette, two curved vine-like antennae on its head, gentle smile.",
     "eb95535dcd8ca716c6653b146fc9c7be08f9772df31024ad0e34836846acaa8a"},
    {"ziggy", "Ziggy",
     "A small humanoid robot with soft rounded features, playful multicolor color-blocked body (orange, purple, teal panels), a zigzag emblem on its chest, big excited round eyes with a wide grin.",
     "2dbc5976a1c0b426a271798176cf71c55a46a50df3c18bdff73123c82d667cf4"},
    {"marina", "Marina",
     "A small humanoid robot with soft rounded features, deep blue and white color palette, a wave-pattern panel on its chest, big calm round eyes with a small smile.",
     "e659844ce9f75c65958bff21cc8c375054d2891c9581d03080ee7954bbe3ad2f"},
    {"rusty", "Rusty",
     "A small humanoid robot with soft rounded features, warm copper-bronze metallic color palette with a slightly retro design, big friendly round eyes with a small smile.",
     "ba6832cd5dac27d89b0234220d00a718b6a4fa531a4d1a625e4da5474b9830c1"},
    {"frost", "Frost",
     "A small humanoid robot with soft rounded features, icy white and pale-blue color palette, small smooth crystalline shoulder details, big friendly round eyes with a small smile.",
     "bb80f2a1f387eeaf93b912d73a61bcfc506487715e249b102ef9728014d86a48"},
    {"petal", "Petal",
     "A small humanoid robot with soft rounded features, soft pink and cream color palette, a small flower-shaped antenna on its head, big friendly round eyes with a small smile.",
     "0c33426aff2af57f23ed348a1d17fdbcf06c513cdd516a2212f78b520041aeee"},
    {"echo", "Echo",
     "A small humanoid robot with soft rounded features, silver-chrome color palette, a glowing sound-wave ring emblem on its chest, big friendly round eyes with a small smile.",
     "d6258c3af6086b0a57ee2ec832d2537b1b8ddf3df130fe0e4ecfe80520f8aedc"},
};
}  // namespace

QString downloadBase(const QString &id) {
    return releaseRoot + QStringLiteral("/releases/download/character-") + id + QStringLiteral("-v1");
}

const QList<CompanionCharacter> &all() {
    static const QList<CompanionCharacter> characters = [] {
        QList<CompanionCharacter> list;
        for (const Row &r : rows) {
            const QString id = QString::fromUtf8(r.id);
            list.append(CompanionCharacter(id, QString::fromUtf8(r.name), QString::fromUtf8(r.description),
                                           downloadBase(id), QStringLiteral("model.usdz"),
                                           QStringLiteral("manifest.json"), QString::fromUtf8(r.sha256)));
        }
        return list;
    }();
    return characters;
}

std::optional<CompanionCharacter> character(const QString &id) {
    for (const auto &c : all())
        if (c.id == id) return c;
    return std::nullopt;
}

}  // namespace CompanionCharacterCatalog

}  // namespace pellix::store
