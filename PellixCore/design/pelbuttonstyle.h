#pragma once

#include <QString>

namespace pellix::design {

enum class PelButtonRole { primary, secondary, tertiary, destructive, plus };

// Colour token names of a role; "transparent" draws nothing.
struct PelButtonLook {
    QString label;
    QString fill;
    QString pressedFill;
    QString border;
};

struct PelButtonStyle {
    PelButtonRole role;
    bool fullWidth;

    static PelButtonLook look(PelButtonRole role);
    static QString fill(PelButtonRole role, bool pressed);
    static double opacity(bool enabled, bool pressed);
};

QString rawValue(PelButtonRole role);
PelButtonRole buttonRoleFrom(const QString &name);

}  // namespace pellix::design
