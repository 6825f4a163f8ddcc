#pragma once

#include "budget/budgetgate.h"

namespace pellix::agents::test {

// The month's spend as a test sets it.
class FixedSpend final : public budget::SpendSource {
public:
    double spendSince(qint64) override { return spent; }
    double spent = 0;
};

}  // namespace pellix::agents::test
