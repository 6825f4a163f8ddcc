#include "context/contextlog.h"

Q_LOGGING_CATEGORY(lcContext, "pellix.context")
