#pragma once

#include "providerdefaults/providerids.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pellix::platform {
class Defaults;
}

namespace pellix::store {

class ModelContext;

// The rules that keep a thread's provider and model sensible.
namespace ModelSelection {

inline const QString &defaultProviderId = providers::ProviderIds::defaultProvider;
inline const QString repairedFlagKey = QStringLiteral("modelSelection.repairedMissingV1");

// The model a newly chosen provider starts with; nothing for custom providers and network servers.
std::optional<QString> defaultModel(const QString &providerId, const QStringList &downloadedLocalModelNames);
std::optional<QString> reconciledModel(const std::optional<QString> &current, const QStringList &offered);

// The names of the downloaded local models, in the local model manager's order.
using LocalModelNames = std::function<QStringList()>;

// Gives each thread without a provider or a model the pair it would have got at creation;
// the number of threads changed.
int repairMissingSelections(ModelContext &context, const QStringList &downloadedLocalModelNames);
// The repair, once per defaults store; the names are read only when it runs (none without a source).
void repairOnce(ModelContext &context, platform::Defaults &defaults, const LocalModelNames &downloadedLocalModelNames);

}  // namespace ModelSelection

// Whether the platform's on-device language model can be used.
enum class AppleIntelligenceStatus { available, notEnabled, modelNotReady, deviceNotEligible, osTooOld };

namespace AppleIntelligence {
// There is no such model on Linux: the device is never eligible.
AppleIntelligenceStatus current();
// Where a view reads the status when it appears and when asked to check again (`current` in
// the application; a test gives the status it wants).
using StatusSource = std::function<AppleIntelligenceStatus()>;
std::optional<QString> reason(AppleIntelligenceStatus status);
bool canOpenSettings(AppleIntelligenceStatus status);
// Whether checking again could find it otherwise (switched on, or ready now).
bool canChange(AppleIntelligenceStatus status);
}  // namespace AppleIntelligence

// The state of one provider row of the model picker.
struct ProviderAvailability {
    enum class Kind { ready, needsDownload, downloading, unavailable };
    Kind kind = Kind::ready;
    double progress = 0;  // downloading
    QString reason;       // unavailable

    static ProviderAvailability ready() { return {}; }
    static ProviderAvailability needsDownload() { return {Kind::needsDownload}; }
    static ProviderAvailability downloading(double fraction) { return {Kind::downloading, fraction}; }
    static ProviderAvailability unavailable(QString reason) { return {Kind::unavailable, 0, std::move(reason)}; }

    static ProviderAvailability of(const QString &providerId, AppleIntelligenceStatus apple,
                                   qint64 downloadedLocalCount, std::optional<double> downloadProgress);

    bool isSelectable() const { return kind == Kind::ready; }
    std::optional<QString> subtitle() const;

    friend bool operator==(const ProviderAvailability &a, const ProviderAvailability &b);
};

// The download state of a tool model or companion character.
struct LocalToolModelDownloadState {
    enum class Kind { notDownloaded, downloading, downloaded, error };
    Kind kind = Kind::notDownloaded;
    double progress = 0;  // downloading
    QString message;      // error

    static LocalToolModelDownloadState notDownloaded() { return {}; }
    static LocalToolModelDownloadState downloading(double progress) { return {Kind::downloading, progress}; }
    static LocalToolModelDownloadState downloaded() { return {Kind::downloaded}; }
    static LocalToolModelDownloadState error(QString message) { return {Kind::error, 0, std::move(message)}; }

    friend bool operator==(const LocalToolModelDownloadState &a, const LocalToolModelDownloadState &b);
};

}  // namespace pellix::store
