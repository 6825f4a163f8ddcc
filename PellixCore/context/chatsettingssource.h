#pragma once

#include "store/chatthread.h"
#include "store/customprovider.h"

#include <QStringList>

#include <memory>

namespace pellix::context {

// What the per-chat settings controls read of a chat; the chat view model answers.
class ChatSettingsSource {
public:
    virtual ~ChatSettingsSource() = default;
    virtual std::shared_ptr<store::ChatThread> thread() const = 0;
    // The ids of the user's custom providers, in their order.
    virtual QStringList customProviderIds() const = 0;
    // The user's custom providers, for their names.
    virtual const QList<std::shared_ptr<store::CustomProvider>> &customProviders() const {
        static const QList<std::shared_ptr<store::CustomProvider>> none;
        return none;
    }
    virtual qint64 defaultContextWindowForCurrentModel() const = 0;
};

}  // namespace pellix::context
