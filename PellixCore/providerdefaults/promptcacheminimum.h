#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace pellix::providers {

// Whether a prompt is long enough for Anthropic to cache it.
class PromptCacheMinimum {
public:
    PromptCacheMinimum() = delete;

    // Characters of the text a JSON value carries: strings, keys and numbers count; a
    // "cache_control" entry, the "data" of a base64 block, Booleans and nulls do not.
    static qint64 characters(const nlohmann::json &value);
    static qint64 characters(const nlohmann::ordered_json &value);

    static qint64 minTokens(const QString &model);
    // About four characters make a token.
    static bool isCacheable(const QString &model, qint64 characters);
};

}  // namespace pellix::providers
