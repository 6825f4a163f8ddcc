#pragma once

#include "store/agentprofile.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::sharedviews {

// How an agent's round picture is drawn at a diameter: its companion character's portrait in a
// ring of the theme colour, else its symbol in white on a disc of that colour.
struct AgentAvatarLook {
    bool portrait = false;
    QString symbol;         // a symbol the icon font has ("person.crop.circle.fill" for any other)
    QString portraitAsset;  // "character_" + id
    QColor color;           // the theme colour; malformed text gives black
    double symbolSize = 0;  // 0.45 of the diameter
    double ringWidth = 0;   // 0.04 of the diameter, at least 1.5

    static AgentAvatarLook of(const QString &avatarSystemImage, const QString &themeColorHex,
                              const std::optional<QString> &characterId, double size);
    static AgentAvatarLook of(const store::AgentProfile &agent, double size);
    QVariantMap toMap() const;
};

// AgentAvatarView's look for QML.
class AgentAvatars : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // An empty characterId is none.
    Q_INVOKABLE QVariantMap look(const QString &avatarSystemImage, const QString &themeColorHex,
                                 const QString &characterId, double size) const;
};

}  // namespace pellix::sharedviews
