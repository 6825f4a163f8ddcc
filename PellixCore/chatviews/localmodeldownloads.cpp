#include "chatviews/localmodeldownloads.h"

#include <cmath>

namespace pellix::chatviews {

namespace {
std::optional<AppleIntelligenceStatus> &statusOverride() {
    static std::optional<AppleIntelligenceStatus> value;
    return value;
}
}  // namespace

AppleIntelligenceStatus currentAppleIntelligenceStatus() {
    return statusOverride().value_or(AppleIntelligenceStatus::deviceNotEligible);
}

void setAppleIntelligenceStatusOverride(std::optional<AppleIntelligenceStatus> status) { statusOverride() = status; }

QString ProviderAvailability::appleReason(AppleIntelligenceStatus status) {
    switch (status) {
    case AppleIntelligenceStatus::available: return {};
    case AppleIntelligenceStatus::notEnabled:
        return QStringLiteral("Apple Intelligence is switched off. Turn it on in Settings, then come back.");
    case AppleIntelligenceStatus::modelNotReady:
        return QStringLiteral("Apple Intelligence is still getting ready on this device. Try again in a few minutes.");
    case AppleIntelligenceStatus::deviceNotEligible: return QStringLiteral("This device does not support Apple Intelligence.");
    case AppleIntelligenceStatus::osTooOld: return QStringLiteral("Apple Intelligence needs iOS 26 or macOS 26 or later.");
    }
    return {};
}

ProviderAvailability ProviderAvailability::of(const QString &providerId, AppleIntelligenceStatus apple,
                                              qsizetype downloadedLocalCount, std::optional<double> downloadProgress) {
    if (providerId == QLatin1String("apple")) {
        if (apple == AppleIntelligenceStatus::available) return {};
        return {Kind::unavailable, 0, appleReason(apple)};
    }
    if (providerId == QLatin1String("local")) {
        if (downloadedLocalCount > 0) return {};
        if (downloadProgress) return {Kind::downloading, *downloadProgress, {}};
        return {Kind::needsDownload, 0, {}};
    }
    return {};
}

int wholePercent(double progress) { return int(std::round(progress * 100)); }

std::optional<QString> ProviderAvailability::subtitle() const {
    switch (kind) {
    case Kind::downloading: return QStringLiteral("Downloading\u2026 %1%").arg(wholePercent(progress));
    case Kind::unavailable: return reason;
    case Kind::needsDownload: return QStringLiteral("No model downloaded yet. Tap to choose one to download.");
    case Kind::ready: break;
    }
    return std::nullopt;
}

ManagerLocalModelDownloads::ManagerLocalModelDownloads(std::shared_ptr<local::LocalModelManager> manager,
                                                       QObject *parent)
    : LocalModelDownloads(parent), m_manager(std::move(manager)) {
    connect(m_manager.get(), &local::LocalModelManager::downloadStatesChanged, this, &LocalModelDownloads::changed);
}

std::vector<LocalModelEntry> ManagerLocalModelDownloads::standardModels() const {
    return m_manager->catalog() ? m_manager->catalog()->standardModels() : std::vector<LocalModelEntry>{};
}

std::vector<LocalModelEntry> ManagerLocalModelDownloads::customModels() const {
    return m_manager->catalog() ? m_manager->catalog()->customModels() : std::vector<LocalModelEntry>{};
}

InMemoryLocalModelDownloads::InMemoryLocalModelDownloads(std::vector<LocalModelEntry> standard,
                                                         std::vector<LocalModelEntry> custom, QObject *parent)
    : LocalModelDownloads(parent), m_standard(std::move(standard)), m_custom(std::move(custom)) {}

qsizetype InMemoryLocalModelDownloads::downloadedCount() const {
    qsizetype n = 0;
    for (const auto &s : m_states)
        if (s.kind == LocalModelDownloadState::Kind::downloaded) ++n;
    return n;
}

void InMemoryLocalModelDownloads::downloadModel(const LocalModelEntry &entry) {
    if (m_states.value(entry.id).kind == LocalModelDownloadState::Kind::downloading) return;
    requested.append(entry.id);
    setState(entry.id, LocalModelDownloadState::downloading(0));
}

void InMemoryLocalModelDownloads::setState(const QString &id, LocalModelDownloadState state) {
    m_states.insert(id, std::move(state));
    Q_EMIT changed();
}

}  // namespace pellix::chatviews
