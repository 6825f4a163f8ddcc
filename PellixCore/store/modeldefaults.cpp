#include "store/modeldefaults.h"

namespace pellix::store::ModelDefaults {

QString standard(const QString &providerId) {
    if (providerId == QLatin1String("anthropic")) return QStringLiteral("claude-sonnet-5-5");
    if (providerId == QLatin1String("gemini")) return QStringLiteral("gemini-3.8-flash");
    if (providerId == QLatin1String("openrouter")) return QStringLiteral("openai/gpt-6.1-sol");
    if (providerId == QLatin1String("apple")) return QStringLiteral("apple-on-device");
    if (providerId == QLatin1String("pellix_included")) return QStringLiteral("pellix-included");
    return QStringLiteral("gpt-6.1-sol");
}

}  // namespace pellix::store::ModelDefaults
