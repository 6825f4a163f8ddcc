#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace pellix::imagegen {

// What a reply to the images request names for its first result: the picture's base64 text
// and its link, each when the first item carries it as a string.
struct OpenAICompatibleImageReply {
    std::optional<std::string> base64;
    std::optional<QString> url;
};
// Reads the reply without building a tree of it, within the JSON reader's depth bound; nothing
// when it is not JSON, lies beyond the bound, or has no object as its first "data" item.
std::optional<OpenAICompatibleImageReply> readOpenAICompatibleImageReply(const QByteArray &body);

}  // namespace pellix::imagegen
