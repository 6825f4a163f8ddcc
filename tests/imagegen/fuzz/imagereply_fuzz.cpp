// libFuzzer target: the image endpoints' reply reader gives, for any reply, what a bounded tree
// of the same text would give for the first "data" item's "b64_json" and "url" strings (or
// nothing where that tree has no such item), without building the tree; never a crash, a
// deep walk or a hang.
#include "imagegen/imagereplyreader.h"
#include "text/json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto reply = imagegen::readOpenAICompatibleImageReply(body);
    const auto tree = text::readJson(std::string_view(body.constData(), size_t(body.size())));
    const bool hasItem = tree && tree->is_object() && tree->contains("data") && (*tree)["data"].is_array() &&
                         !(*tree)["data"].empty() && (*tree)["data"][0].is_object();
    if (hasItem != reply.has_value()) fail("the reader and the tree disagree on the first item");
    if (!reply) return 0;
    const auto &first = (*tree)["data"][0];
    const auto b64 = first.find("b64_json");
    const std::optional<std::string> wantedBase64 =
        b64 != first.end() && b64->is_string() ? std::optional<std::string>(b64->get<std::string>()) : std::nullopt;
    if (wantedBase64 != reply->base64) fail("the picture's text differs from the tree's");
    const auto url = first.find("url");
    const std::optional<QString> wantedURL =
        url != first.end() && url->is_string() ? std::optional<QString>(QString::fromStdString(url->get<std::string>()))
                                               : std::nullopt;
    if (wantedURL != reply->url) fail("the link differs from the tree's");
    return 0;
}
