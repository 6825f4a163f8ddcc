// libFuzzer target: whatever parses also lays out and draws with the embedded font, in display and
// text style, without an exception (the guard would turn one into a failed formula) and without a hang.
#include "mathengine/mtexception.h"
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mttypesetter.h"

#include <QGuiApplication>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::mathengine;

namespace {

// Aborting makes libFuzzer stop and keep the input as a crash. The input is printed as decoded
// text first, so a failure can be read without replaying it.
[[noreturn]] void fail(const char *what, const QString &input, const QString &detail) {
    std::fprintf(stderr, "%s\ninput: %s\ndetail: %s\n", what, input.toUtf8().constData(), detail.toUtf8().constData());
    std::abort();
}

// Counts draw calls; checks that what is drawn is finite.
class CheckingContext : public MTGraphicsContext {
public:
    void save() override {}
    void restore() override {}
    void translate(double, double) override {}
    // One sum stands for four tests: an infinite or NaN term cannot cancel out, since infinity
    // minus infinity is NaN.
    void fillRect(const QRectF &r, const QColor &) override { check(r.x() + r.y() + r.width() + r.height()); }
    void strokeSegments(const std::vector<QPointF> &points, double width, const QColor &, bool) override {
        for (const auto &p : points) check(p.x() + p.y() + width);
    }
    void drawGlyphs(const MTPlatformFont &, const std::vector<quint16> &, const std::vector<QPointF> &positions,
                    const QColor &) override {
        for (const auto &p : positions) check(p.x() + p.y());
    }
    bool finite = true;

private:
    // Once false, the flag stays false, so one bad coordinate condemns the whole drawing however
    // many good ones follow.
    void check(double v) { finite = finite && std::isfinite(v); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // Qt reads this when the application object is built, so it has to come first; the offscreen
    // platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return MTFontManager::fontManager().defaultFont() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An empty input goes through: it parses to an empty list, which has to lay out as well.
    if (size > 2048) return 0;
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    auto list = MTMathListBuilder::buildFromString(input);
    if (!list) return 0;
    auto font = MTFontManager::fontManager().defaultFont();
    // Both styles use the same list, so a first layout that damaged it could show in the second.
    for (auto style : {MTLineStyle::Display, MTLineStyle::Text}) {
        try {
            auto display = MTTypesetter::createLineForMathList(list, font, style);
            display->setTextColor(Qt::black);
            CheckingContext context;
            display->draw(context);
            if (!context.finite || !std::isfinite(display->width()) || !std::isfinite(display->ascent()) ||
                !std::isfinite(display->descent()))
                fail("not finite", input, QString());
        } catch (const MTException &e) {
            fail("exception", input, e.name() + QStringLiteral(": ") + e.reason());
        }
    }
    return 0;
}
