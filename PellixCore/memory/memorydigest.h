#pragma once

#include "memory/memoryextractionservice.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::platform {
class Clock;
class Defaults;
}  // namespace pellix::platform
namespace pellix::store {
class ModelContext;
}

namespace pellix::memory {

class VectorMemoryService;

// The weekly "what I've learned about you" digest: due every six days, written by a model for
// background work from the last seven days' memories, stored as a memory of category "summary"
// and announced by a notification that respects the app lock. Main thread only.
class MemoryDigestService {
public:
    static inline const QString lastGeneratedKey = QStringLiteral("memoryDigestLastGeneratedAt");
    static constexpr qint64 intervalSeconds = 518'400;
    static inline const QString widgetKind = QStringLiteral("MemoryDigestWidget");
    static inline const QString notificationTitle = QStringLiteral("Your weekly memory digest");

    struct Outcome {
        enum class Kind { generated, failed, throttled };
        Kind kind = Kind::throttled;
        QString digestText;                      // generated
        std::optional<MemoryLLMFailure> failure;  // failed in the model job or by a clear
        std::optional<QString> storeError;        // failed in the store
    };

    struct Dependencies {
        std::shared_ptr<VectorMemoryService> memory;
        std::shared_ptr<MemoryExtractionService> extraction;
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<platform::Clock> clock;
        // (identifier, title, body), shown at once when notifications are allowed.
        std::function<void(QString, QString, QString)> postNotification;
        // Asks the desktop whether notifications may be shown; false when nothing can show them.
        std::function<QCoro::Task<bool>()> requestAuthorization;
        std::function<bool()> appLockEnabled;
        std::function<void(const QString &kind)> reloadWidgets;
        QString localeName;  // ICU locale id for the title's date; empty: the user's
    };

    explicit MemoryDigestService(Dependencies dependencies);

    bool isGenerating() const { return m_generating; }
    std::optional<QDateTime> lastGeneratedAt() const;
    // No date, a date six days old or more, or a date ahead of the clock (a clock once set
    // ahead would otherwise hold the digest back for as long).
    bool isDueForAutoDigest() const;

    QCoro::Task<Outcome> generateAndStore(QPointer<store::ModelContext> context, bool force);

    QString titleLine() const;

    // Asked before the digest is generated on request, so the user learns early that it
    // cannot be announced.
    QCoro::Task<bool> requestNotificationAuthorization();

private:
    Dependencies m_deps;
    bool m_generating = false;
};

}  // namespace pellix::memory
