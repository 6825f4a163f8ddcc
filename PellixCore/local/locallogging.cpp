/*
 * Defines the lcLocal category, whose debug messages are off by default.
 */
#include "local/locallogging.h"

Q_LOGGING_CATEGORY(lcLocal, "pellix.local", QtInfoMsg)
