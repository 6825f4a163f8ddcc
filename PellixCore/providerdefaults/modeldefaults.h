#pragma once

#include <QString>
#include <QStringList>

namespace pellix::providers {

// The standard and fast model ids of the built-in providers.
class ModelDefaults {
public:
    ModelDefaults() = delete;

    static inline const QString openAI = QStringLiteral("gpt-6.1-sol");
    static inline const QString openAIFast = QStringLiteral("gpt-6-luna");
    static inline const QString anthropic = QStringLiteral("claude-sonnet-5-5");
    static inline const QString anthropicFast = QStringLiteral("claude-haiku-4-5");
    static inline const QString gemini = QStringLiteral("gemini-3.8-flash");
    static inline const QString geminiFast = QStringLiteral("gemini-3.5-flash-lite");
    static inline const QString openRouter = QStringLiteral("openai/gpt-6.1-sol");
    static inline const QString openRouterFast = QStringLiteral("openai/gpt-6-luna");
    static inline const QString apple = QStringLiteral("apple-on-device");
    static inline const QString pellixIncluded = QStringLiteral("pellix-included");

    // The standard chat model of a provider; any other id gets the OpenAI standard.
    static QString standard(const QString &providerId);
    // The provider's fast model, empty when it has none.
    static QString fast(const QString &providerId);

    // The provider's standard model first, then its fast model, then every other id in the order
    // given (the provider's own listing order is kept).
    static QStringList prioritised(const QStringList &models, const QString &providerId);
};

}  // namespace pellix::providers
