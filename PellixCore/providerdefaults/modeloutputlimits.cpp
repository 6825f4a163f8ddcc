#include "providerdefaults/modeloutputlimits.h"

#include <QVariantMap>

#include <algorithm>
#include <array>

namespace pellix::providers {

namespace {

struct FamilyLimit {
    const char *prefix;  // on the lower-cased id without its "vendor/" part
    qint64 maxTokens;
    bool exact = false;  // the whole name, not a prefix
};

// From the providers' published maximum output tokens; more specific prefixes come first. Newer
// generations of a family are taken to keep at least their predecessor's limit.
constexpr std::array familyLimits{
    // OpenAI
    FamilyLimit{"gpt-6", 128000},
    FamilyLimit{"gpt-5", 128000},
    FamilyLimit{"gpt-4.1", 32768},
    FamilyLimit{"gpt-4o", 16384},
    FamilyLimit{"chatgpt-4o", 16384},
    FamilyLimit{"gpt-4", 4096},
    FamilyLimit{"gpt-3.5", 4096},
    FamilyLimit{"o1-mini", 65536},
    FamilyLimit{"o1", 100000},
    FamilyLimit{"o3", 100000},
    FamilyLimit{"o4", 100000},
    // Anthropic
    // (OpenRouter writes versions with a dot: "anthropic/claude-opus-4.1")
    FamilyLimit{"claude-opus-4", 32000, true},
    FamilyLimit{"claude-opus-4-1", 32000},
    FamilyLimit{"claude-opus-4.1", 32000},
    FamilyLimit{"claude-opus-4-2", 32000},  // dated ids of Opus 4 ("claude-opus-4-20250514")
    FamilyLimit{"claude-opus-4-0", 32000},
    FamilyLimit{"claude-opus-4", 64000},  // 4.5 and later
    FamilyLimit{"claude-3-7-sonnet", 64000},
    FamilyLimit{"claude-3.7-sonnet", 64000},
    FamilyLimit{"claude-3-5", 8192},
    FamilyLimit{"claude-3.5", 8192},
    FamilyLimit{"claude-3", 4096},
    FamilyLimit{"claude-2", 4096},
    FamilyLimit{"claude-instant", 4096},
    FamilyLimit{"claude", 64000},  // Sonnet 4 and Haiku 4.5 onwards
    // Google
    FamilyLimit{"gemini-1", 8192},
    FamilyLimit{"gemini-2.0", 8192},
    FamilyLimit{"gemini-pro", 8192},
    FamilyLimit{"gemini", 65536},  // 2.5 onwards
    // Others that are offered through OpenRouter
    FamilyLimit{"deepseek-reasoner", 65536},
    FamilyLimit{"deepseek-r1", 65536},
    FamilyLimit{"deepseek", 8192},
    FamilyLimit{"apple-on-device", 4096},
};

QVariantMap overrides(const platform::Defaults &defaults) {
    return defaults.value(QLatin1String(ModelOutputLimits::overridesKey)).toMap();
}

}  // namespace

qint64 ModelOutputLimits::supportedMaxTokens(const QString &modelId) {
    QString name = modelId.trimmed().toLower();
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    for (const FamilyLimit &family : familyLimits) {
        if (family.exact ? name == QLatin1String(family.prefix) : name.startsWith(QLatin1String(family.prefix)))
            return family.maxTokens;
    }
    return defaultMaxTokens;
}

std::optional<qint64> ModelOutputLimits::userOverride(const platform::Defaults &defaults, const QString &modelId) {
    const QVariantMap map = overrides(defaults);
    const auto it = map.constFind(modelId);
    if (it == map.cend())
        return std::nullopt;
    bool ok = false;
    const qint64 value = it->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

void ModelOutputLimits::setUserOverride(platform::Defaults &defaults, std::optional<qint64> value, const QString &modelId) {
    QVariantMap map = overrides(defaults);
    if (!value || *value < 1)
        map.remove(modelId);
    else
        map.insert(modelId, *value);
    defaults.setValue(QLatin1String(overridesKey), map);
}

qint64 ModelOutputLimits::resolvedMaxTokens(const platform::Defaults &defaults, const QString &modelId, bool streaming) {
    const qint64 supported = supportedMaxTokens(modelId);
    if (const std::optional<qint64> chosen = userOverride(defaults, modelId))
        return std::max<qint64>(1, std::min(*chosen, supported));
    return std::min(supported, streaming ? streamingCap : nonStreamingCap);
}

}  // namespace pellix::providers
