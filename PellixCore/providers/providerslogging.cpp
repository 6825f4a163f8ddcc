#include "providers/providerslogging.h"

namespace pellix::providers {
Q_LOGGING_CATEGORY(lcProviders, "pellix.providers")
}
