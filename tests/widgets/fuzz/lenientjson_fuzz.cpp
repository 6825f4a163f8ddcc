// libFuzzer target: any text reads as nothing or as a bounded tree of finite numbers, with only the
// known repair names, distinct and sorted; never a crash or a hang.
#include "widgets/lenientjson.h"

#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::widgets;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Depth of the deepest value (the top is 0) and the number of values, keys not counted.
void walk(const JSONValue &v, int depth, int &deepest, int &count) {
    ++count;
    deepest = std::max(deepest, depth);
    if (v.type() == JSONValue::Type::Number && !std::isfinite(v.numberValue())) fail("a number that is not finite");
    if (const JSONArray *a = v.arrayValue())
        for (const JSONValue &e : *a) walk(e, depth + 1, deepest, count);
    if (const JSONObject *o = v.objectValue())
        for (const auto &[k, e] : *o) walk(e, depth + 1, deepest, count);
}

QString textOf(const uint8_t *data, size_t size) {
    // The first byte chooses UTF-8 or raw UTF-16 units (lone surrogates included).
    if (data[0] & 1) {
        QString s;
        for (size_t i = 1; i + 1 < size; i += 2) s += QChar(char16_t(data[i] | (data[i + 1] << 8)));
        return s;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QString text = textOf(data, size);
    const auto result = LenientJSON::parse(text);
    if (!result) return 0;
    const auto type = result->value.type();
    if (type != JSONValue::Type::Array && type != JSONValue::Type::Object) fail("the top value is not a container");
    static const QStringList known = {u"bare words"_qs,     u"closed unfinished data"_qs, u"comments"_qs,
                                      u"literals"_qs,       u"non-standard quotes"_qs,    u"number formats"_qs,
                                      u"trailing commas"_qs, u"unquoted keys"_qs};
    for (qsizetype i = 0; i < result->repairs.size(); ++i) {
        if (!known.contains(result->repairs[i])) fail("an unknown repair name");
        if (i > 0 && !(result->repairs[i - 1] < result->repairs[i])) fail("repairs not distinct and sorted");
    }
    int deepest = 0, count = 0;
    walk(result->value, 0, deepest, count);
    if (deepest > LenientJSON::maxDepth) fail("a value deeper than the cap");
    if (count > LenientJSON::maxValues) fail("more values than the cap");
    // Reading is a pure function of the text.
    if (LenientJSON::parse(text) != result) fail("a second read differs");
    return 0;
}
