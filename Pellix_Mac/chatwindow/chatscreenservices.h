#pragma once

#include "platform/defaults.h"
#include "store/chatthread.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::providers {
class ModelFetchService;
}
namespace pellix::chatviews {
class FormulaPresenter;
class LocalModelDownloads;
}

namespace pellix::chatwindow {

// Replies read aloud: the switch and stopping what is being spoken.
struct ReadAloudOutput {
    std::function<void(bool enabled)> setVoiceModeEnabled;
    std::function<void()> stop;
};

// What a chat screen uses beyond its thread and view model; the composition root fills it once
// and every screen gets the same. A missing service simply leaves its feature empty.
struct ChatScreenServices {
    // Lists a provider's models for the picker; none: the list stays empty.
    std::shared_ptr<providers::ModelFetchService> modelFetch;
    // The on-device models (their states, downloads and names).
    QPointer<chatviews::LocalModelDownloads> localModels;
    // The picker title of the included provider for the thread's provider, or nothing while
    // there is no included provider to offer.
    std::function<std::optional<QString>(const std::optional<QString> &selectedProviderId)> includedPickerTitle;
    // The standard user defaults: in-reply charts and the knowledge base attached to a chat.
    std::shared_ptr<platform::Defaults> defaults;
    // Inline formulas in messages, outliving every screen; none: they show as their source.
    const chatviews::FormulaPresenter *formulas = nullptr;
    // Opens a chat branched from this one.
    std::function<void(std::shared_ptr<store::ChatThread>)> onBranch;
    // None: the read-aloud entry still switches the screen's state, and nothing is spoken.
    ReadAloudOutput readAloud;
};

}  // namespace pellix::chatwindow
