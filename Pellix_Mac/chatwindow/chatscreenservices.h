#pragma once

#include "platform/defaults.h"
#include "store/chatthread.h"

#include <functional>
#include <memory>

namespace pellix::chatwindow {

// Replies read aloud: the switch and stopping what is being spoken.
struct ReadAloudOutput {
    std::function<void(bool enabled)> setVoiceModeEnabled;
    std::function<void()> stop;
};

// What the chat screen's menus and rows reach beyond its chat: the composition root fills it.
struct ChatScreenServices {
    // The standard user defaults: in-reply charts and the knowledge base attached to a chat.
    std::shared_ptr<platform::Defaults> defaults;
    // Opens a chat branched from this one.
    std::function<void(std::shared_ptr<store::ChatThread>)> onBranch;
    // None: the read-aloud entry still switches the screen's state, and nothing is spoken.
    ReadAloudOutput readAloud;
};

}  // namespace pellix::chatwindow
