#include "Pellix_Mac/settings/settingsformats.h"

#include <cmath>
#include <limits>

namespace pellix::settings {

QString formatTokens(qint64 n) {
    if (n < 1000) return QString::number(n);
    if (n < 1000000) return QString::number(double(n) / 1000.0, 'f', 1) + QLatin1Char('K');
    return QString::number(double(n) / 1000000.0, 'f', 1) + QLatin1Char('M');
}

BudgetLevel budgetLevel(double fraction) {
    if (fraction >= 1.0) return BudgetLevel::exceeded;
    if (fraction >= 0.8) return BudgetLevel::close;
    return BudgetLevel::normal;
}

QString budgetPercentText(double fraction) {
    const double percent = std::trunc(fraction * 100.0);
    if (std::isnan(percent)) return QStringLiteral("0%");
    // Outside this range a cast is undefined; such a figure is shown at the range's end.
    constexpr double limit = 9007199254740992.0;  // 2^53, where doubles stop being whole numbers
    if (percent >= limit) return QStringLiteral(">%1%").arg(qint64(limit));
    if (percent <= -limit) return QStringLiteral("<-%1%").arg(qint64(limit));
    return QString::number(qint64(percent)) + QLatin1Char('%');
}

}  // namespace pellix::settings
