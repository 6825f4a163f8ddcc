#pragma once

#include <QByteArrayView>
#include <QString>

#include <simdjson.h>

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

// Stream payloads read with simdjson's on-demand parser: one parser per thread, reused for every
// payload, and no tree. Requests and stored JSON stay with nlohmann. Readers compare keys raw
// (`field.key() == "name"`), unescaped: no key a provider sends is written with escapes.
namespace pellix::adapters::streamjson {

namespace od = simdjson::ondemand;

// This thread's parser and the padded room its input is copied into.
struct PayloadParser {
    od::parser parser;
    std::string padded;
};
PayloadParser &payloadParser();

// Starts reading one payload (copied into padded room: the parser reads a little past the end
// of its input). The document and every text taken from it live until the next call on this
// thread. Always inline, so the document is made in place: copied back out of a call, its
// small fields are read back wide, a stall on every payload.
[[gnu::always_inline]] inline simdjson::simdjson_result<od::document> iterate(QByteArrayView payload) {
    PayloadParser &p = payloadParser();
    const size_t size = size_t(payload.size());
    if (p.padded.capacity() < size + simdjson::SIMDJSON_PADDING) p.padded.reserve(size + simdjson::SIMDJSON_PADDING);
    p.padded.assign(payload.data(), size);
    return p.parser.iterate(p.padded.data(), size, p.padded.capacity());
}

// After the top value was read through: whether nothing follows it (a payload with trailing
// bytes is not one JSON value).
bool atEnd(od::document &document);

inline QString text(std::string_view s) { return QString::fromUtf8(QByteArrayView(s.data(), qsizetype(s.size()))); }
// The value as text when it is a string; nothing otherwise. Always inline: a value handed to
// a call, and an optional handed back, go through memory (a stall when a small store is read
// back wide), and every event of a stream reads one.
[[gnu::always_inline]] inline std::optional<QString> string(od::value value) {
    std::string_view s;
    if (value.get_string().get(s)) return std::nullopt;
    return text(s);
}
// The value when it is an integer (no fraction, no exponent); nothing otherwise.
[[gnu::always_inline]] inline std::optional<qint64> integer(od::value value) {
    int64_t n = 0;
    if (value.get_int64().get(n)) return std::nullopt;
    return qint64(n);
}

// A document cut off at a size limit, closed where it still can be: after the last whole value
// or inside a string value (never within an escape, a surrogate pair's escapes or a UTF-8
// sequence), followed by the closing quote and brackets it needs. Nothing when there is no such
// place. The input is not checked: a malformed one gives bytes a parser refuses.
std::optional<QByteArray> closedPrefix(QByteArrayView cut);

}  // namespace pellix::adapters::streamjson
