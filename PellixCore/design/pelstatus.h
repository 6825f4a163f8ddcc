#pragma once

#include <QString>

namespace pellix::design {

enum class PelStatus { info, success, warning, danger, plus };

struct PelStatusLook {
    QString foreground;  // colour token names
    QString soft;
    QString symbol;      // system symbol name
    QString spokenName;
};

PelStatusLook statusLook(PelStatus status);
QString rawValue(PelStatus status);
PelStatus statusFrom(const QString &name);  // unknown names are info

// The banner's action shows only when it has both a title and something to call.
bool bannerShowsAction(const QString &actionTitle, bool hasAction);
// With a title the message steps back to the secondary text colour.
QString bannerMessageColor(bool hasTitle);

}  // namespace pellix::design
