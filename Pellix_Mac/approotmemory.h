#pragma once

#include "Pellix_Mac/digestnotificationposter.h"
#include "Pellix_Mac/shell/memoryextractioncompletion.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::memory {
class MemoryDigestService;
class MemoryExtractionService;
class VectorMemoryService;
}  // namespace pellix::memory
namespace pellix::platform {
class Clock;
class Defaults;
}  // namespace pellix::platform
namespace pellix::store {
class ModelContext;
}
namespace pellix::tools {
class NotificationScheduler;
}

namespace pellix::app {

// Long-term memory as the application builds it, once.
struct MemoryServices {
    struct Dependencies {
        std::shared_ptr<embedding::EmbeddingService> embedding;
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<platform::Clock> clock;
        QPointer<store::ModelContext> context;
        // The model calls of background memory work, and what decides who may make them.
        shell::MemoryCompletion completion;
        shell::StoppableMemoryCompletion stoppableCompletion;  // the same, for calls a stop may end
        std::function<bool(const QString &providerId)> backgroundProviderPermitted;
        std::function<bool(const QString &providerId)> explicitProviderPermitted;
        std::function<std::optional<QString>(const QString &providerId)> budgetBlockReason;
        std::function<bool(const QString &providerId)> providerHasKey;
        std::function<std::optional<QString>()> localModelForBackground;
        std::function<QStringList()> knownSecrets;
        // (identifier, title, body) of the digest's notification.
        std::function<void(QString, QString, QString)> postNotification;
        std::function<QCoro::Task<bool>()> requestNotificationAuthorization;
        std::function<bool()> appLockEnabled;
    };
    std::shared_ptr<memory::VectorMemoryService> memory;
    std::shared_ptr<memory::MemoryExtractionService> extraction;
    std::shared_ptr<memory::MemoryDigestService> digest;
};

MemoryServices makeMemoryServices(MemoryServices::Dependencies dependencies);

}  // namespace pellix::app
