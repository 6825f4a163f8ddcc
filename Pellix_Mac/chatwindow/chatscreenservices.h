#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::providers {
class ModelFetchService;
}
namespace pellix::chatviews {
class LocalModelDownloads;
}

namespace pellix::chatwindow {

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
};

}  // namespace pellix::chatwindow
