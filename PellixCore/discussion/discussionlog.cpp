/*
 * Defines the logging category "pellix.discussion", which Qt's logging rules can filter by name.
 */
#include "discussion/discussionlog.h"

Q_LOGGING_CATEGORY(lcDiscussion, "pellix.discussion")
