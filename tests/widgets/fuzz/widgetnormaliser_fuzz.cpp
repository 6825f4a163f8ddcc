// libFuzzer target: whatever the reader makes of a text, the normaliser writes only canonical keys,
// clean texts and known phrases, the validator answers, and the block parser's fallback text is
// clean and short. Never a crash or a hang.
#include "text/textutil.h"
#include "widgets/cnumber.h"
#include "widgets/lenientjson.h"
#include "widgets/widgetparser.h"
#include "widgets/widgetspecvalidator.h"

#include <QLocale>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::widgets;

namespace {

// Aborting is what makes libFuzzer record the input as a crash and keep it; a plain return would
// count as a pass.
[[noreturn]] void fail(const char *what, const QString &detail = {}) {
    std::fprintf(stderr, "%s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// Tests UTF-16 units one by one, so the halves of a surrogate pair are each looked at on their
// own.
bool clean(const QString &s) {
    for (const QChar c : s)
        if (isUnsupportedScalar(c.unicode())) return false;
    return true;
}

// Goes through nested values but tests only string values. Object keys are not looked at here; the
// caller checks the top-level ones against its own list.
void checkTexts(const JSONValue &v) {
    if (const auto s = v.stringValue(); s && !clean(*s)) fail("an unsupported character in the output", *s);
    if (const JSONArray *a = v.arrayValue())
        for (const JSONValue &e : *a) checkTexts(e);
    if (const JSONObject *o = v.objectValue())
        for (const auto &[k, e] : *o) checkTexts(e);
}

// The strict comparison of neighbours covers both rules in one pass: a repeated name fails just as
// a misplaced one does.
void checkSorted(const QStringList &list, const QSet<QString> &known) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!known.contains(list[i])) fail("an unknown repair", list[i]);
        if (i > 0 && !(list[i - 1] < list[i])) fail("repairs not distinct and sorted");
    }
}

}  // namespace

// Runs one input down two paths: reader, normaliser and validator called directly, then the same
// body wrapped in a tag and given to the block parser. An input that the reader rejects skips the
// first path but still takes the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // A static initialiser runs once per process, before the first parse. The fixed locale keeps
    // locale-dependent formatting the same on every machine, so a saved input replays alike.
    static const bool localeSet = [] {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return true;
    }();
    (void)localeSet;
    // The first byte picks the type hint; the rest is the block's body.
    static const char16_t *hints[] = {nullptr, u"chart", u"table", u"stats", u"kpi", u"pie-chart"};
    // The remainder keeps the index within the six entries: byte 7 gives 1, "chart", and byte 6
    // gives 0, no hint.
    const char16_t *hint = hints[data[0] % 6];
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    static const QSet<QString> canonical = {u"v"_qs,      u"kind"_qs,    u"title"_qs,  u"subtitle"_qs, u"summary"_qs,
                                            u"xLabel"_qs, u"yLabel"_qs,  u"unit"_qs,   u"labels"_qs,   u"series"_qs,
                                            u"columns"_qs, u"rows"_qs,   u"stats"_qs};
    static const QSet<QString> phrases = {
        u"wrapped a bare list"_qs,        u"unwrapped data"_qs,    u"renamed fields"_qs,
        u"columns from keys"_qs,          u"aligned rows with columns"_qs, u"read data as a map"_qs,
        u"read data as rows"_qs,          u"numbered the labels"_qs, u"aligned series with labels"_qs,
        u"assumed a bar chart"_qs};
    if (const auto read = LenientJSON::parse(body)) {
        const std::optional<QString> typeHint = hint ? std::optional(QString::fromUtf16(hint)) : std::nullopt;
        const auto normalized = WidgetSpecValidator::normalize(read->value, typeHint);
        checkSorted(normalized.repairs, phrases);
        const JSONObject *o = normalized.value.objectValue();
        // The reader gives an array or an object at the top, and the normaliser must turn either
        // into an object.
        if (!o) fail("a container did not normalise to an object");
        for (const auto &[k, _] : *o)
            if (!canonical.contains(k)) fail("a key that is not canonical", k);
        checkTexts(normalized.value);
        // The validator may accept or throw WidgetValidationError; both are fine. An exception of
        // another type is not caught and ends the run as a failure. The two calls on the spec are
        // made only to exercise them on whatever was accepted.
        try {
            const WidgetSpec spec = WidgetSpecValidator::validate(normalized.value);
            (void)spec.csv();
            (void)spec.accessibilitySummary();
        } catch (const WidgetValidationError &e) {
            if (e.message.isEmpty() || !e.message.endsWith(u'.')) fail("a message that is no sentence", e.message);
        }
    }

    // The body goes in unescaped, so it may contain tags of its own, even an early closing one.
    const QString raw = hint ? u"<widget type=\""_qs + QString::fromUtf16(hint) + u"\">"_qs + body + u"</widget>"_qs
                             : u"<widget>"_qs + body + u"</widget>"_qs;
    const WidgetOutcome outcome = WidgetParser::parse(raw);
    if (const auto *fb = std::get_if<WidgetFallback>(&outcome)) {
        // Lines are joined by line feeds; nothing else invisible may stay.
        if (!clean(QString(fb->text).remove(u'\n'))) fail("an invisible character in the fallback text");
        // Counts graphemes, not UTF-16 units, so a text whose size() is above 2000 can still be
        // within the limit.
        if (pellix::text::graphemeCount(fb->text) > 2000) fail("a fallback text over 2000 characters");
        if (fb->table)
            for (const QStringList &row : fb->table->rows)
                for (const QString &cell : row)
                    if (!clean(cell)) fail("an invisible character in a salvaged cell", cell);
    }
    return 0;
}
