#include "chat/chatlog.h"

Q_LOGGING_CATEGORY(lcChat, "pellix.chat")
