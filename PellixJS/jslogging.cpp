/*
 * Defines the lcJS category, which logging rules address as "pellix.js".
 */
#include "PellixJS/jslogging.h"

Q_LOGGING_CATEGORY(lcJS, "pellix.js")
