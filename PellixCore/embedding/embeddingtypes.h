#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace pellix::embedding {

// Who turns text into vectors. The raw values are stored with every knowledge base, chunk and
// memory: never renumbered or renamed.
enum class EmbeddingProvider { local, contextual, openai, custom };

QString rawValue(EmbeddingProvider provider);
// Exactly the four raw values, case-sensitive.
std::optional<EmbeddingProvider> embeddingProviderFrom(const QString &raw);
QList<EmbeddingProvider> allEmbeddingProviders();
QString displayName(EmbeddingProvider provider);
std::optional<QString> detail(EmbeddingProvider provider);
// The nominal vector length; vectors are neither padded nor cut to it.
int dimensionality(EmbeddingProvider provider);
bool isOnDevice(EmbeddingProvider provider);

// Whether the user waits for this embedding (their own search, save or import) or the system
// does it on its own. Every call carries it: nothing ambient decides it.
enum class Origin { interactive, background };

struct CloudPolicy {
    bool consented = false;             // cloud AI allowed
    bool allowBackgroundCloud = false;  // cloud models for background tasks allowed
    bool operator==(const CloudPolicy &) const = default;
};

// A vector and the embedder that made it (a contextual request answered by the fallback says
// local), so what is stored is tagged with what answered.
struct Embedding {
    std::vector<float> vector;
    EmbeddingProvider provider = EmbeddingProvider::local;
    bool operator==(const Embedding &) const = default;
};

// Every failure the embedding service raises itself.
class EmbeddingError : public std::exception {
public:
    enum class Kind {
        missingAPIKey,          // payload: provider name
        invalidAPIKey,          // payload: provider name
        apiError,               // payload: message
        cloudNotPermitted,      // payload: reason
        noEmbeddingForText,
        missingCustomProvider,
        missingCustomModel,
        invalidResponse,
    };

    EmbeddingError(Kind kind, QString payload = {});

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.c_str(); }
    bool operator==(const EmbeddingError &other) const { return m_kind == other.m_kind && m_payload == other.m_payload; }

private:
    Kind m_kind;
    QString m_payload;
    std::string m_what;
};

}  // namespace pellix::embedding
