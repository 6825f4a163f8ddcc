#include "store/budgetinput.h"

#include <cmath>

namespace pellix::store::BudgetInput {

Result parse(const QString &text, const QLocale &locale) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return Result::empty();
    bool ok = false;
    double v = locale.toDouble(trimmed, &ok);
    if (!ok) v = QLocale::c().toDouble(trimmed, &ok);
    if (!ok || std::isnan(v) || std::isinf(v) || v < 0) return Result::invalid();
    return Result::value(v);
}

}  // namespace pellix::store::BudgetInput
