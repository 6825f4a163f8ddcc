#include "store/providernames.h"

namespace pellix::store {

QString providerDisplayName(const QString &providerId, const QList<std::shared_ptr<CustomProvider>> &customProviders) {
    static const std::pair<const char *, const char *> builtIn[] = {
        {"openai", "OpenAI"},  {"anthropic", "Anthropic"}, {"gemini", "Google Gemini"}, {"openrouter", "OpenRouter"},
        {"ollama", "Ollama"},  {"local", "Local on-device"}, {"apple", "Apple Intelligence"}};
    for (const auto &[id, name] : builtIn)
        if (providerId == QLatin1String(id)) return QString::fromUtf8(name);
    for (const auto &p : customProviders)
        if (p && p->id() == providerId && !p->name().isEmpty()) return p->name();
    return providerId;
}

}  // namespace pellix::store
