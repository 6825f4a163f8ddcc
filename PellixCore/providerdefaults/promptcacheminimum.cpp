#include "providerdefaults/promptcacheminimum.h"

#include "text/json.h"
#include "text/textutil.h"

namespace pellix::providers {

namespace {

qint64 textCharacters(const std::string &utf8) {
    return text::graphemeCount(QString::fromStdString(utf8));
}

template <class Json>
qint64 count(const Json &value) {
    if (value.is_string())
        return textCharacters(value.template get_ref<const std::string &>());
    if (value.is_number())
        return textCharacters(text::writeCompactJson(value));
    if (value.is_array()) {
        qint64 sum = 0;
        for (const auto &element : value)
            sum += count(element);
        return sum;
    }
    if (value.is_object()) {
        const auto type = value.find("type");
        const bool base64 = type != value.end() && type->is_string() && type->template get_ref<const std::string &>() == "base64";
        qint64 sum = 0;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "cache_control" || (base64 && it.key() == "data"))
                continue;
            sum += textCharacters(it.key()) + count(it.value());
        }
        return sum;
    }
    return 0;
}

}  // namespace

qint64 PromptCacheMinimum::characters(const nlohmann::json &value) { return count(value); }

qint64 PromptCacheMinimum::characters(const nlohmann::ordered_json &value) { return count(value); }

qint64 PromptCacheMinimum::minTokens(const QString &model) {
    const QString id = model.toLower();
    if (id.contains(QLatin1String("-5-")))
        return 512;
    if (id.contains(QLatin1String("opus")) || id.contains(QLatin1String("haiku")))
        return 4096;
    if (id.contains(QLatin1String("sonnet")))
        return 1024;
    return 4096;
}

bool PromptCacheMinimum::isCacheable(const QString &model, qint64 characters) {
    return characters / 4 >= minTokens(model);
}

}  // namespace pellix::providers
