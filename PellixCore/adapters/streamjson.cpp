#include "adapters/streamjson.h"

#include <string>

namespace pellix::adapters::streamjson {

namespace {
struct PayloadParser {
    od::parser parser;
    std::string padded;
};
}  // namespace

simdjson::simdjson_result<od::document> iterate(QByteArrayView payload) {
    thread_local PayloadParser p;
    const size_t size = size_t(payload.size());
    if (p.padded.capacity() < size + simdjson::SIMDJSON_PADDING) p.padded.reserve(size + simdjson::SIMDJSON_PADDING);
    p.padded.assign(payload.data(), size);
    return p.parser.iterate(p.padded.data(), size, p.padded.capacity());
}

bool atEnd(od::document &document) {
    const char *rest = nullptr;
    // Past the end, the parser has no location to give.
    return document.current_location().get(rest) != simdjson::SUCCESS;
}

std::optional<QString> string(od::value value) {
    std::string_view s;
    if (value.get_string().get(s)) return std::nullopt;
    return text(s);
}

std::optional<qint64> integer(od::value value) {
    int64_t n = 0;
    if (value.get_int64().get(n)) return std::nullopt;
    return qint64(n);
}

}  // namespace pellix::adapters::streamjson
