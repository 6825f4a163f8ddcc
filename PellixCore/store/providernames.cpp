#include "store/providernames.h"

#include "store/modelcontext.h"

#include <utility>

namespace pellix::store {

namespace {
constexpr std::pair<const char *, const char *> builtIn[] = {
    {"openai", "OpenAI"},         {"anthropic", "Anthropic"},      {"gemini", "Google Gemini"},
    {"openrouter", "OpenRouter"}, {"ollama", "Ollama"},            {"local", "Local on-device"},
    {"apple", "Apple Intelligence"}, {"pellix_included", "Pellix Included"}};

std::optional<QString> builtInName(const QString &providerId) {
    for (const auto &[id, name] : builtIn)
        if (providerId == QLatin1String(id)) return QString::fromUtf8(name);
    return std::nullopt;
}
}  // namespace

const QStringList &builtInProviderIds() {
    static const QStringList ids = [] {
        QStringList out;
        for (const auto &entry : builtIn) out << QString::fromLatin1(entry.first);
        return out;
    }();
    return ids;
}

QString providerDisplayName(const QString &providerId, const QList<std::shared_ptr<CustomProvider>> &customProviders) {
    if (auto name = builtInName(providerId)) return *name;
    for (const auto &p : customProviders)
        if (p && p->id() == providerId && !p->name().isEmpty()) return p->name();
    return providerId;
}

QString providerDisplayName(const QString &providerId, ModelContext *context) {
    if (auto name = builtInName(providerId)) return *name;
    QList<std::shared_ptr<CustomProvider>> custom;
    if (context)
        if (auto rows = context->fetch(FetchDescriptor<CustomProvider>{})) custom = QList(rows->begin(), rows->end());
    return providerDisplayName(providerId, custom);
}

}  // namespace pellix::store
