// libFuzzer target on the typesetter front end: whatever a reply holds, typeset and describe end in
// a result or none, never an exception, a crash or a hang, and a result has finite metrics.
#include "mathviews/mathspeech.h"
#include "mathviews/mathtypesetter.h"

#include <QGuiApplication>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::mathviews;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (auto mode : {MathTypesetter::Mode::Inline, MathTypesetter::Mode::Display}) {
        const auto result = MathTypesetter::typeset(input, mode, 17, Qt::black, 1);
        if (!result) continue;
        if (!std::isfinite(result->ascent) || !std::isfinite(result->descent) || !std::isfinite(result->width) ||
            result->image->size().isEmpty()) {
            std::fprintf(stderr, "bad metrics for: %s\n", input.toUtf8().constData());
            std::abort();
        }
        if (result->image->size().width() * result->image->size().height() < 250'000) result->image->render(1);
    }
    if (MathSpeech::describe(input).isEmpty()) {
        std::fprintf(stderr, "empty speech for: %s\n", input.toUtf8().constData());
        std::abort();
    }
    // Each input is new to the cache; keeping it small keeps the run about the formulas.
    MathTypesetter::resetCache();
    return 0;
}
