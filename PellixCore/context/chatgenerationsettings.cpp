#include "context/chatgenerationsettings.h"

#include "text/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellix::context {

namespace {

// Text that cannot become UTF-8 without loss (an unpaired surrogate).
bool hasLoneSurrogate(const QString &s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate()) {
            if (i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                ++i;
                continue;
            }
            return true;
        }
        if (c.isLowSurrogate()) return true;
    }
    return false;
}

}  // namespace

std::optional<QString> ChatGenerationSettings::encoded() const {
    if (isDefault()) return std::nullopt;
    // A NaN or infinity has no JSON form; the writer would put null in its place.
    if ((temperature && !std::isfinite(*temperature)) || (topP && !std::isfinite(*topP))) return std::nullopt;
    try {
        text::Json object = text::Json::object();  // std::map: keys come out sorted
        if (temperature) object["temperature"] = *temperature;
        if (topP) object["topP"] = *topP;
        if (maxTokens) object["maxTokens"] = *maxTokens;
        if (reasoningEffort) object["reasoningEffort"] = llm::rawValue(*reasoningEffort).toStdString();
        return QString::fromStdString(text::writeCompactJson(object));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

ChatGenerationSettings ChatGenerationSettings::decode(const std::optional<QString> &stored) {
    if (!stored || stored->isEmpty() || hasLoneSurrogate(*stored)) return {};
    const auto json = text::parseJson(stored->toUtf8());
    if (!json || !json->is_object()) return {};
    ChatGenerationSettings out;
    auto present = [&](const char *key) -> const text::Json * {
        auto it = json->find(key);
        if (it == json->end() || it->is_null()) return nullptr;
        return &*it;
    };
    auto number = [](const text::Json &v, std::optional<double> &into) {
        if (!v.is_number()) return false;
        into = v.get<double>();
        return true;
    };
    if (auto v = present("temperature"); v && !number(*v, out.temperature)) return {};
    if (auto v = present("topP"); v && !number(*v, out.topP)) return {};
    if (auto v = present("maxTokens")) {
        if (v->is_number_unsigned()) {
            if (v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) return {};
            out.maxTokens = qint64(v->get<std::uint64_t>());
        } else if (v->is_number_integer()) {
            out.maxTokens = v->get<std::int64_t>();
        } else {
            return {};  // fractional, text, Boolean ...
        }
    }
    if (auto v = present("reasoningEffort")) {
        if (!v->is_string()) return {};
        auto effort = llm::reasoningEffortFromRaw(QString::fromStdString(v->get<std::string>()));
        if (!effort) return {};
        out.reasoningEffort = effort;
    }
    return out;
}

llm::GenerationParams ChatGenerationSettings::resolved(const GenerationCapabilities &capabilities) const {
    llm::GenerationParams out;
    if (temperature && capabilities.temperatureRange) {
        const auto [low, high] = *capabilities.temperatureRange;
        out.temperature = std::min(std::max(*temperature, low), high);
    }
    if (topP && capabilities.topP) out.topP = *topP <= 0 ? 0.0 : (*topP > 1 ? 1.0 : *topP);
    if (maxTokens && capabilities.maxTokens) out.maxTokens = std::clamp(*maxTokens, minMaxTokens, maxMaxTokens);
    if (capabilities.reasoningEffort) out.reasoningEffort = reasoningEffort;
    if (capabilities.temperatureAndTopPExclusive && out.temperature && out.topP) out.topP.reset();
    return out;
}

}  // namespace pellix::context
