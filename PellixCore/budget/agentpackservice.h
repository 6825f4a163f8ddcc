#pragma once

#include <QString>

namespace pellix::budget {

// Character checks the agent-pack reader applies to fields that name an image or a colour.
class AgentPackService {
public:
    static inline const QString defaultAvatarSystemImage = QStringLiteral("person.crop.circle.fill");
    static inline const QString defaultThemeColorHex = QStringLiteral("#007AFF");

    // True at the first scalar that is not ASCII "-", "." or a letter or digit.
    static bool hasBadAvatarCharacter(const QString &text);
    // True at the first scalar that is not an ASCII hexadecimal digit.
    static bool hasBadHexDigit(const QString &text);

    // The reader's acceptance: the given value when it passes, otherwise the default.
    static QString acceptedAvatarSystemImage(const QString &text);
    static QString acceptedThemeColorHex(const QString &text);
};

}  // namespace pellix::budget
