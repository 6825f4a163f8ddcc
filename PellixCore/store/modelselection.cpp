#include "store/modelselection.h"

#include "platform/defaults.h"
#include "providerdefaults/modeldefaults.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <cmath>

namespace pellix::store {

namespace ModelSelection {

std::optional<QString> defaultModel(const QString &providerId, const QStringList &downloadedLocalModelNames) {
    if (providerId == QLatin1String("local")) {
        if (downloadedLocalModelNames.isEmpty()) return std::nullopt;
        return downloadedLocalModelNames.first();
    }
    static const QStringList known = {QStringLiteral("openai"), QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                      QStringLiteral("openrouter"), QStringLiteral("apple"),
                                      providers::ProviderIds::included};
    if (known.contains(providerId)) return providers::ModelDefaults::standard(providerId);
    return std::nullopt;
}

std::optional<QString> reconciledModel(const std::optional<QString> &current, const QStringList &offered) {
    if (offered.isEmpty()) return current;
    if (current && offered.contains(*current)) return current;
    return offered.first();
}

int repairMissingSelections(ModelContext &context, const QStringList &localNames) {
    auto threads = context.fetch(FetchDescriptor<ChatThread>(
        Predicate::anyOf({Predicate::isNull(QStringLiteral("selectedProviderId")),
                          Predicate::isNull(QStringLiteral("selectedModel"))})));
    if (!threads || threads->empty()) return 0;
    int changed = 0;
    for (const auto &thread : *threads) {
        const auto storedProvider = thread->selectedProviderId();
        const auto storedModel = thread->selectedModel();
        const QString provider = storedProvider.value_or(defaultProviderId);
        const std::optional<QString> model = storedModel ? storedModel : defaultModel(provider, localNames);
        if (storedProvider == std::optional<QString>(provider) && storedModel == model) continue;
        thread->setSelectedProviderId(provider);
        thread->setSelectedModel(model);
        ++changed;
    }
    if (changed > 0) (void)context.save();
    return changed;
}

void repairOnce(ModelContext &context, platform::Defaults &defaults, const LocalModelNames &downloadedLocalModelNames) {
    if (defaults.boolValue(repairedFlagKey)) return;
    repairMissingSelections(context, downloadedLocalModelNames ? downloadedLocalModelNames() : QStringList{});
    defaults.setValue(repairedFlagKey, true);
}

}  // namespace ModelSelection

namespace AppleIntelligence {

AppleIntelligenceStatus current() { return AppleIntelligenceStatus::deviceNotEligible; }

std::optional<QString> reason(AppleIntelligenceStatus status) {
    switch (status) {
    case AppleIntelligenceStatus::available: return std::nullopt;
    case AppleIntelligenceStatus::notEnabled:
        return QStringLiteral("Apple Intelligence is switched off. Turn it on in Settings, then come back.");
    case AppleIntelligenceStatus::modelNotReady:
        return QStringLiteral("Apple Intelligence is still getting ready on this device. Try again in a few minutes.");
    // This computer's one status: the chat names a model of another system, and says only that.
    case AppleIntelligenceStatus::deviceNotEligible:
        return QStringLiteral("It runs only on another system. Choose another provider for this chat.");
    case AppleIntelligenceStatus::osTooOld: return QStringLiteral("Apple Intelligence needs iOS 26 or macOS 26 or later.");
    }
    return std::nullopt;
}

bool canOpenSettings(AppleIntelligenceStatus status) { return status == AppleIntelligenceStatus::notEnabled; }

bool canChange(AppleIntelligenceStatus status) {
    return status == AppleIntelligenceStatus::notEnabled || status == AppleIntelligenceStatus::modelNotReady;
}

}  // namespace AppleIntelligence

ProviderAvailability ProviderAvailability::of(const QString &providerId, AppleIntelligenceStatus apple,
                                              qint64 downloadedLocalCount, std::optional<double> downloadProgress) {
    if (providerId == QLatin1String("apple")) {
        if (apple == AppleIntelligenceStatus::available) return ready();
        return unavailable(AppleIntelligence::reason(apple).value_or(QString()));
    }
    if (providerId == QLatin1String("local")) {
        if (downloadedLocalCount > 0) return ready();
        if (downloadProgress) return downloading(*downloadProgress);
        return needsDownload();
    }
    return ready();
}

std::optional<QString> ProviderAvailability::subtitle() const {
    switch (kind) {
    case Kind::ready: return std::nullopt;
    case Kind::needsDownload: return QStringLiteral("No model downloaded yet. Click to choose one to download.");
    case Kind::unavailable: return reason;
    case Kind::downloading: {
        const double percent = std::round(progress * 100);  // halves away from zero
        // A broken progress value shows no number rather than a nonsense one.
        if (!std::isfinite(percent) || std::fabs(percent) > 1e15) return QStringLiteral("Downloading\u2026");
        return QStringLiteral("Downloading\u2026 ") + QString::number(qint64(percent)) + u'%';
    }
    }
    return std::nullopt;
}

bool operator==(const ProviderAvailability &a, const ProviderAvailability &b) {
    if (a.kind != b.kind) return false;
    if (a.kind == ProviderAvailability::Kind::downloading) return a.progress == b.progress;
    if (a.kind == ProviderAvailability::Kind::unavailable) return a.reason == b.reason;
    return true;
}

bool operator==(const LocalToolModelDownloadState &a, const LocalToolModelDownloadState &b) {
    if (a.kind != b.kind) return false;
    if (a.kind == LocalToolModelDownloadState::Kind::downloading) return a.progress == b.progress;
    if (a.kind == LocalToolModelDownloadState::Kind::error) return a.message == b.message;
    return true;
}

}  // namespace pellix::store
