#include "design/pelstatus.h"

namespace pellix::design {

PelStatusLook statusLook(PelStatus status) {
    switch (status) {
    case PelStatus::info:
        return {QStringLiteral("textLink"), QStringLiteral("accentSoft"), QStringLiteral("info.circle.fill"),
                QStringLiteral("Note")};
    case PelStatus::success:
        return {QStringLiteral("statusSuccess"), QStringLiteral("statusSuccessSoft"),
                QStringLiteral("checkmark.circle.fill"), QStringLiteral("Success")};
    case PelStatus::warning:
        return {QStringLiteral("statusWarning"), QStringLiteral("statusWarningSoft"),
                QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Warning")};
    case PelStatus::danger:
        return {QStringLiteral("statusDanger"), QStringLiteral("statusDangerSoft"),
                QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("Problem")};
    case PelStatus::plus:
        return {QStringLiteral("plusGold"), QStringLiteral("plusGoldSoft"), QStringLiteral("sparkles"),
                QStringLiteral("Plus")};
    }
    return statusLook(PelStatus::info);
}

QString rawValue(PelStatus status) {
    switch (status) {
    case PelStatus::info: return QStringLiteral("info");
    case PelStatus::success: return QStringLiteral("success");
    case PelStatus::warning: return QStringLiteral("warning");
    case PelStatus::danger: return QStringLiteral("danger");
    case PelStatus::plus: return QStringLiteral("plus");
    }
    return {};
}

PelStatus statusFrom(const QString &name) {
    for (auto s : {PelStatus::info, PelStatus::success, PelStatus::warning, PelStatus::danger, PelStatus::plus})
        if (rawValue(s) == name)
            return s;
    return PelStatus::info;
}

bool bannerShowsAction(const QString &actionTitle, bool hasAction) {
    return !actionTitle.isNull() && hasAction;
}

QString bannerMessageColor(bool hasTitle) {
    return hasTitle ? QStringLiteral("textSecondary") : QStringLiteral("textPrimary");
}

}  // namespace pellix::design
