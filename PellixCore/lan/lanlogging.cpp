#include "lan/lanlogging.h"

Q_LOGGING_CATEGORY(lcLan, "pellix.lan")
