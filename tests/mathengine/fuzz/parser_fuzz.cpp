// libFuzzer target: any input ends as a list or as one of the parser's own errors, never an exception,
// and what the writer makes of a parsed list reads back and settles on one text.
#include "mathengine/mtexception.h"
#include "mathengine/mtmathlistbuilder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::mathengine;

namespace {

[[noreturn]] void fail(const char *what, const QString &input, const QString &detail) {
    std::fprintf(stderr, "%s\ninput: %s\ndetail: %s\n", what, input.toUtf8().constData(), detail.toUtf8().constData());
    std::abort();
}

bool isEngineError(const MTError &e) {
    return e.domain == u"ParseError" && e.code >= 1 && e.code <= 18 && e.code != 9 && !e.localizedDescription.isEmpty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    // The first byte chooses UTF-8 text or raw UTF-16 units (lone surrogates included).
    QString input;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2) input += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    } else {
        input = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    }
    try {
        MTError error;
        auto list = MTMathListBuilder::buildFromString(input, &error);
        if (!list) {
            if (!isEngineError(error)) fail("not an engine error", input, error.localizedDescription);
            return 0;
        }
        list->finalized();
        // The written text reads back. A bare table's trailing empty cell or row is lost on the way
        // (its blank is not written), so the text may shrink, a cell or row per round, before it settles.
        QString written = MTMathListBuilder::mathListToString(list);
        int growingRounds = 0;
        while (true) {
            MTError again;
            auto reparsed = MTMathListBuilder::buildFromString(written, &again);
            if (!reparsed) {
                // Written scripts are braced, so the text can nest deeper than the input did.
                if (again.code != quint64(MTParseErrors::NestingTooDeep))
                    fail("written text does not parse", input, written);
                break;
            }
            const QString next = MTMathListBuilder::mathListToString(reparsed);
            if (next == written) break;
            // Shrinking always ends; a round that does not shrink (an atom taking the style of the group
            // it is written in, like the parenthesis of \mathstrut) may happen only a few times.
            if (next.size() >= written.size() && ++growingRounds > 3) fail("writer does not settle", input, written);
            written = next;
        }
    } catch (const MTException &e) {
        fail("exception", input, e.name() + QStringLiteral(": ") + e.reason());
    }
    return 0;
}
