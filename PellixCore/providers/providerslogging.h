#pragma once

#include <QLoggingCategory>

namespace pellix::providers {
Q_DECLARE_LOGGING_CATEGORY(lcProviders)
}
