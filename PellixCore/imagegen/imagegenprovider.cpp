/*
 * Provides what image providers have in common: model options, the error they throw, and default
 * forms of the richer generate calls. By default generatePreviewing hands over to
 * generateReporting, which hands over to generate, each dropping the callback the next cannot
 * take. A provider that overrides only generateReporting therefore reports progress through both.
 */
#include "imagegen/imagegenprovider.h"

#include <QHash>

#include <algorithm>

namespace pellix::imagegen {

// Covers the same three fields the defaulted operator== compares, so equal options hash alike.
size_t qHash(const ImageGenModelOption &option, size_t seed) {
    // An absent subtitle hashes apart from an empty one.
    const size_t subtitle = option.subtitle ? ::qHash(*option.subtitle, 1) : size_t(0x9e3779b97f4a7c15ull);
    return qHashMulti(seed, option.id, option.name, subtitle);
}

// The order follows the ids, not the shown names, and is case-sensitive: "Zeta" comes before
// "alpha". Duplicate ids stay duplicates.
QList<ImageGenModelOption> sortedModelOptions(QStringList ids, const std::function<QString(const QString &)> &name) {
    std::sort(ids.begin(), ids.end());
    QList<ImageGenModelOption> options;
    for (const QString &id : ids) options.append({id, name(id), std::nullopt});
    return options;
}

// errorDescription() reads m_case and m_payload, so m_what must stay declared after both. Keeping
// the bytes lets what() return a pointer that lives as long as the error.
ImageGenProviderError::ImageGenProviderError(Case c, QString payload)
    : m_case(c), m_payload(std::move(payload)), m_what(errorDescription().toUtf8()) {}

ImageGenProviderError ImageGenProviderError::missingAPIKey(const QString &providerName) {
    return {Case::missingAPIKey, providerName};
}

ImageGenProviderError ImageGenProviderError::requestFailed(const QString &message) {
    return {Case::requestFailed, message};
}

QString ImageGenProviderError::errorDescription() const {
    if (m_case == Case::missingAPIKey)
        return QStringLiteral("Add your ") + m_payload + QStringLiteral(" API key in Settings → Providers to use this provider.");
    return m_payload;
}

QCoro::Task<QByteArray> ImageGenProvider::generateReporting(QString prompt, QString modelId, ImageGenOptions options,
                                                            ImageGenProgress, std::stop_token stop) {
    auto generating = generate(std::move(prompt), std::move(modelId), std::move(options), stop);
    co_return co_await std::move(generating);
}

QCoro::Task<QByteArray> ImageGenProvider::generatePreviewing(QString prompt, QString modelId, ImageGenOptions options,
                                                             ImageGenProgress onProgress, ImageGenPreview,
                                                             std::stop_token stop) {
    auto generating = generateReporting(std::move(prompt), std::move(modelId), std::move(options), std::move(onProgress), stop);
    co_return co_await std::move(generating);
}

}  // namespace pellix::imagegen
