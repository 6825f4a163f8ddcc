/*
 * Resolves an agent's stored avatar fields and a diameter into ready drawing values, and passes
 * them to QML as a map. A profile and loose fields both end in the same four-argument function, so
 * equal input gives an equal look. Nothing is remembered between calls.
 */
#include "sharedviews/agentavatar.h"

#include "design/pelhexset.h"
#include "design/pelsymbols.h"
#include "store/companioncharacter.h"

#include <algorithm>

namespace pellix::sharedviews {

AgentAvatarLook AgentAvatarLook::of(const QString &avatarSystemImage, const QString &themeColorHex,
                                    const std::optional<QString> &characterId, double size) {
    AgentAvatarLook look;
    look.color = design::colorFromHex(themeColorHex);
    // Size 40 gives a symbol of 18 and a ring of 1.6. At size 24 the ring would be 0.96, so the
    // minimum of 1.5 applies, as it does for sizes below 37.5.
    look.symbolSize = size * 0.45;
    look.ringWidth = std::max(size * 0.04, 1.5);
    // An id the catalogue does not know leaves portrait false, so the symbol is drawn instead.
    if (characterId) {
        if (const auto character = store::CompanionCharacterCatalog::character(*characterId)) {
            look.portrait = true;
            look.portraitAsset = character->thumbnailAssetName;
        }
    }
    // Packs may name any symbol: one the font lacks would draw an empty disc.
    look.symbol = design::PelSymbols::contains(avatarSystemImage) ? avatarSystemImage
                                                                 : QStringLiteral("person.crop.circle.fill");
    return look;
}

AgentAvatarLook AgentAvatarLook::of(const store::AgentProfile &agent, double size) {
    return of(agent.avatarSystemImage(), agent.themeColorHex(), agent.characterId(), size);
}

// QML reads these values by key, so a renamed key fails there at run time, not when compiling.
QVariantMap AgentAvatarLook::toMap() const {
    return {{QStringLiteral("portrait"), portrait},       {QStringLiteral("symbol"), symbol},
            {QStringLiteral("portraitAsset"), portraitAsset}, {QStringLiteral("color"), color},
            {QStringLiteral("symbolSize"), symbolSize},   {QStringLiteral("ringWidth"), ringWidth}};
}

QVariantMap AgentAvatars::look(const QString &avatarSystemImage, const QString &themeColorHex,
                               const QString &characterId, double size) const {
    return AgentAvatarLook::of(avatarSystemImage, themeColorHex,
                               characterId.isEmpty() ? std::nullopt : std::optional<QString>(characterId), size)
        .toMap();
}

}  // namespace pellix::sharedviews
