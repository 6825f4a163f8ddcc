#include "budget/budgetlogging.h"

Q_LOGGING_CATEGORY(lcBudget, "pellix.budget")
