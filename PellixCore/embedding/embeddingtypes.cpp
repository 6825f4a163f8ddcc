/*
 * Maps providers to their stored names, labels and nominal sizes, and turns error kinds into
 * messages for the user. Parsing runs the name mapping backwards over the list of providers, so
 * the two directions cannot drift apart.
 */
#include "embedding/embeddingtypes.h"

namespace pellix::embedding {

QString rawValue(EmbeddingProvider provider) {
    switch (provider) {
    case EmbeddingProvider::local: return QStringLiteral("local");
    case EmbeddingProvider::contextual: return QStringLiteral("contextual");
    case EmbeddingProvider::openai: return QStringLiteral("openai");
    case EmbeddingProvider::custom: return QStringLiteral("custom");
    }
    // Reached only by a value outside the enum, for instance one made by a cast.
    return {};
}

// A provider left out of allEmbeddingProviders is never found here, even if rawValue names it; its
// stored selection would then read as local.
std::optional<EmbeddingProvider> embeddingProviderFrom(const QString &raw) {
    for (const EmbeddingProvider p : allEmbeddingProviders())
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

// The order matters: availableProviders keeps it for the list it returns.
QList<EmbeddingProvider> allEmbeddingProviders() {
    return {EmbeddingProvider::local, EmbeddingProvider::contextual, EmbeddingProvider::openai, EmbeddingProvider::custom};
}

QString displayName(EmbeddingProvider provider) {
    switch (provider) {
    case EmbeddingProvider::local: return QStringLiteral("On-Device (Word Hashing)");
    case EmbeddingProvider::contextual: return QStringLiteral("On-Device (Contextual)");
    case EmbeddingProvider::openai: return QStringLiteral("OpenAI");
    case EmbeddingProvider::custom: return QStringLiteral("OpenAI-Compatible (Custom)");
    }
    return {};
}

std::optional<QString> detail(EmbeddingProvider provider) {
    if (provider == EmbeddingProvider::contextual)
        return QStringLiteral("Higher quality, multilingual. Runs on this device.");
    return std::nullopt;
}

int dimensionality(EmbeddingProvider provider) {
    switch (provider) {
    case EmbeddingProvider::local: return 512;
    case EmbeddingProvider::contextual: return 512;
    case EmbeddingProvider::openai: return 1536;
    case EmbeddingProvider::custom: return 768;
    }
    return 0;
}

// The cloud gate rests on this test. A provider not named here counts as cloud and needs consent,
// so a new one is restricted until it is added.
bool isOnDevice(EmbeddingProvider provider) {
    return provider == EmbeddingProvider::local || provider == EmbeddingProvider::contextual;
}

EmbeddingError::EmbeddingError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {
    // Built once here because what() is noexcept and returns a pointer that must stay valid as
    // long as the exception. It has to follow the initializers, since errorDescription reads the
    // kind and payload.
    m_what = errorDescription().toStdString();
}

QString EmbeddingError::errorDescription() const {
    switch (m_kind) {
    case Kind::missingAPIKey:
        return QStringLiteral("API key for %1 is required for embedding generation.").arg(m_payload);
    case Kind::invalidAPIKey:
        return QStringLiteral("The API key for %1 holds a line break or another control character. "
                              "Enter it again in Settings › Providers.").arg(m_payload);
    case Kind::apiError: return QStringLiteral("Embedding API error: ") + m_payload;
    // The payload is already the full sentence from denialReason, so nothing is put around it.
    case Kind::cloudNotPermitted: return m_payload;
    case Kind::noEmbeddingForText: return QStringLiteral("Could not generate an embedding for the given text.");
    case Kind::missingCustomProvider:
        return QStringLiteral("No custom embedding provider selected. Pick one in Settings → Memory.");
    case Kind::missingCustomModel:
        return QStringLiteral("No embedding model selected for the custom provider. Pick one in Settings → Memory.");
    case Kind::invalidResponse: return QStringLiteral("Invalid response from embedding API.");
    }
    return {};
}

}  // namespace pellix::embedding
