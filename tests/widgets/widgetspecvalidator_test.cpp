/*
 * Pins down the validator from both sides: which bodies it refuses, with the exact text of each
 * refusal, and what spec it builds from a body it accepts. JSON text goes through the shared
 * json() helper into WidgetSpecValidator::validate, and a small helper turns the thrown
 * WidgetValidationError into a string that a test can compare. Two tests feed it bad bodies and
 * the last one inspects accepted specs. The tests share no state, so their order does not matter.
 */
#include "widgets/widgetspecvalidator.h"

#include "widgetstesthelp.h"

#include <gtest/gtest.h>

using namespace pellix::widgets;
using namespace pellix::widgets::test;

namespace {

// Returns the message that a body earns, or a null string when the body validates, so a body that
// wrongly passes shows up as a mismatch with the expected text. Text that does not parse is
// recorded as a failure by json(), and validate then runs on a default JSONValue. Exceptions of an
// unrelated type are not caught here and fail the running test.
QString messageOf(const QString &body) {
    try {
        WidgetSpecValidator::validate(json(body));
    } catch (const WidgetValidationError &e) {
        // The error can be read through description() or through the field, and both must give the
        // same text.
        EXPECT_EQ(e.description(), e.message);
        return e.message;
    }
    return {};
}

// The whole message catalogue, each message from the body that earns it.
TEST(WidgetSpecValidator, MessageCatalogue) {
    // The fragments carry no outer braces, so a case can put them after a version field or in
    // front of a series list. Two labels here mean that a series has to bring exactly two values.
    const QString bar = uR"("kind":"bar","labels":["A","B"])"_qs;
    // A good series for those two labels: null counts as a value under the one-per-label rule,
    // which leaves the version as the only thing wrong in the three cases that use it.
    const QString s1 = uR"("series":[{"name":"S","values":[1,null]}])"_qs;
    // Many rows break more than one rule and so also fix the order of the checks:
    // {"kind":"bar","colour":"red"} has no labels either, yet the unknown field is what gets
    // reported. A long field name is cut to its first 20 characters in the message, here from a to
    // t. Which fields are known depends on the kind: points is unknown in a bar series, and values
    // is unknown in a scatter series.
    const struct {
        QString body;
        // A char16_t literal holds each curly quote as one UTF-16 unit, and fromUtf16 reads up to
        // the terminating zero.
        const char16_t *message;
    } cases[] = {
        {u"[1]"_qs, u"The chart data is not an object."},
        {uR"({"kind":"bar","colour":"red"})"_qs, u"Unknown field \u201Ccolour\u201D."},
        {uR"({"kind":"bar","abcdefghijklmnopqrstuvwxyz1234":1})"_qs, u"Unknown field \u201Cabcdefghijklmnopqrst\u201D."},
        {u"{\"v\":2,"_qs + bar + u","_qs + s1 + u"}"_qs, u"This chart uses a format version this app does not know."},
        {u"{\"v\":1.5,"_qs + bar + u","_qs + s1 + u"}"_qs, u"This chart uses a format version this app does not know."},
        {u"{\"v\":\"1\","_qs + bar + u","_qs + s1 + u"}"_qs, u"This chart uses a format version this app does not know."},
        {uR"({"kind":"Bar"})"_qs, u"The chart kind is missing or not one of bar, line, area, pie, donut, scatter, table, stats."},
        {uR"({"kind":"bar chart"})"_qs, u"The chart kind is missing or not one of bar, line, area, pie, donut, scatter, table, stats."},
        {uR"({"kind":"bar","title":3})"_qs, u"\u201Ctitle\u201D must be text."},
        {u"{\"kind\":\"bar\",\"title\":\""_qs + QString(81, u'x') + u"\"}"_qs, u"\u201Ctitle\u201D is too long or contains unsupported characters."},
        {uR"({"kind":"bar","unit":"a\tb"})"_qs, u"\u201Cunit\u201D is too long or contains unsupported characters."},
        {u"{\"kind\":\"bar\",\"subtitle\":\"a\u200Bb\"}"_qs, u"\u201Csubtitle\u201D is too long or contains unsupported characters."},
        {uR"({"kind":"line"})"_qs, u"A line chart needs \u201Clabels\u201D."},
        {uR"({"kind":"bar","labels":[]})"_qs, u"Too many or too few labels (1 to 60 allowed)."},
        {uR"({"kind":"pie","labels":["1","2","3","4","5","6","7","8","9","10","11","12","13"]})"_qs, u"Too many or too few labels (1 to 12 allowed)."},
        {uR"({"kind":"bar","labels":[1]})"_qs, u"\u201Clabel\u201D must be text."},
        {u"{\"kind\":\"bar\",\"labels\":[\""_qs + QString(41, u'x') + u"\"]}"_qs, u"\u201Clabel\u201D is too long or contains unsupported characters."},
        {u"{"_qs + bar + u"}"_qs, u"A bar chart needs 1 to 6 series."},
        {uR"({"kind":"donut","labels":["A"],"series":[{"name":"a","values":[1]},{"name":"b","values":[1]}]})"_qs, u"A pie chart takes exactly one series."},
        {u"{"_qs + bar + uR"(,"series":[3]})"_qs, u"A series must be an object."},
        {u"{"_qs + bar + uR"(,"series":[{"name":"S","points":[]}]})"_qs, u"Unknown series field \u201Cpoints\u201D."},
        {u"{"_qs + bar + uR"(,"series":[{"name":"","values":[1,2]}]})"_qs, u"\u201Cseries name\u201D is empty."},
        {u"{"_qs + bar + uR"(,"series":[{"values":[1,2]}]})"_qs, u"\u201Cseries name\u201D must be text."},
        {u"{"_qs + bar + uR"(,"series":[{"name":"S","values":[1]}]})"_qs, u"Every series needs exactly one value per label."},
        {u"{"_qs + bar + uR"(,"series":[{"name":"S","values":[1,"3"]}]})"_qs, u"\u201Cvalues\u201D has a value that is not a usable number."},
        {u"{"_qs + bar + uR"(,"series":[{"name":"S","values":[1,1e13]}]})"_qs, u"\u201Cvalues\u201D has a value that is not a usable number."},
        {uR"({"kind":"pie","labels":["A","B"],"series":[{"name":"S","values":[1,-1]}]})"_qs, u"Pie values cannot be negative."},
        {u"{"_qs + bar + uR"(,"series":[{"name":"S","values":[null,null]}]})"_qs, u"There are no numbers to draw."},
        {uR"({"kind":"pie","labels":["A","B"],"series":[{"name":"S","values":[0,-0]}]})"_qs, u"The pie values add up to zero."},
        {uR"({"kind":"scatter"})"_qs, u"A scatter chart needs 1 to 6 series."},
        {uR"({"kind":"scatter","series":[{"name":"S","values":[]}]})"_qs, u"Unknown series field \u201Cvalues\u201D."},
        {uR"({"kind":"scatter","series":[{"name":"S"}]})"_qs, u"A scatter series needs 1 to 200 points."},
        {uR"({"kind":"scatter","series":[{"name":"S","points":[[1]]}]})"_qs, u"A point must be [x, y]."},
        {uR"({"kind":"scatter","series":[{"name":"S","points":[[1,2,3]]}]})"_qs, u"A point must be [x, y]."},
        {uR"({"kind":"scatter","series":[{"name":"S","points":[["1",2]]}]})"_qs, u"\u201Cx\u201D has a value that is not a usable number."},
        {uR"({"kind":"scatter","series":[{"name":"S","points":[[1,true]]}]})"_qs, u"\u201Cy\u201D has a value that is not a usable number."},
        {uR"({"kind":"table","columns":[]})"_qs, u"A table needs 1 to 10 columns."},
        {uR"({"kind":"table","columns":[1]})"_qs, u"\u201Ccolumn\u201D must be text."},
        {u"{\"kind\":\"table\",\"columns\":[\""_qs + QString(41, u'c') + u"\"]}"_qs, u"\u201Ccolumn\u201D is too long or contains unsupported characters."},
        {uR"({"kind":"table","columns":["a"]})"_qs, u"A table takes up to 60 rows."},
        {uR"({"kind":"table","columns":["a","b","c"],"rows":[["1","2"]]})"_qs, u"Every row needs one cell per column."},
        {uR"({"kind":"table","columns":["a"],"rows":[[1]]})"_qs, u"\u201Ccell\u201D must be text."},
        {u"{\"kind\":\"table\",\"columns\":[\"a\"],\"rows\":[[\""_qs + QString(121, u'x') + u"\"]]}"_qs, u"\u201Ccell\u201D is too long or contains unsupported characters."},
        {uR"({"kind":"stats","stats":[]})"_qs, u"A stats card needs 1 to 12 stats."},
        {uR"({"kind":"stats","stats":["x"]})"_qs, u"A stat must be an object."},
        {uR"({"kind":"stats","stats":[{"label":"a","value":"1","trend":"up"}]})"_qs, u"Unknown stat field \u201Ctrend\u201D."},
        {uR"({"kind":"stats","stats":[{"label":"a","value":1}]})"_qs, u"\u201Cstat value\u201D must be text."},
        {uR"({"kind":"stats","stats":[{"label":"","value":"1"}]})"_qs, u"\u201Cstat label\u201D is empty."},
        {uR"({"kind":"stats","stats":[{"label":"a","value":"1","unit":2}]})"_qs, u"\u201Cstat unit\u201D must be text."},
        {uR"({"kind":"stats","stats":[{"label":"a","value":"1","delta":"0123456789012345678901234"}]})"_qs, u"\u201Cstat delta\u201D is too long or contains unsupported characters."},
    };
    // EXPECT does not stop the loop, so one run reports every row that differs; the streamed body
    // tells which row it was.
    for (const auto &c : cases) EXPECT_EQ(messageOf(c.body), QString::fromUtf16(c.message)) << c.body.toStdString();
}

// Tells two limits apart. Four series of 200 points each keep the per-series limit but add up to
// 800, which the limit on the whole chart refuses; a lone series of 201 points gets the per-series
// message instead.
TEST(WidgetSpecValidator, TooManyPoints) {
    // The 200 points are all the same, so repeated points each count towards the limit.
    QString points = u"["_qs + QStringList(200, u"[1,2]"_qs).join(u',') + u"]"_qs;
    QString series;
    // The comma goes before each object but the first, which keeps the JSON strict. All four
    // series are named S, so a repeated name must not be refused ahead of the total.
    for (int i = 0; i < 4; ++i) series += (i ? u","_qs : QString()) + u"{\"name\":\"S\",\"points\":"_qs + points + u"}"_qs;
    EXPECT_EQ(messageOf(u"{\"kind\":\"scatter\",\"series\":["_qs + series + u"]}"_qs), u"Too many data points."_qs);
    QString big = u"["_qs + QStringList(201, u"[1,2]"_qs).join(u',') + u"]"_qs;
    EXPECT_EQ(messageOf(u"{\"kind\":\"scatter\",\"series\":[{\"name\":\"S\",\"points\":"_qs + big + u"}]}"_qs),
              u"A scatter series needs 1 to 200 points."_qs);
}

// Covers what an accepted body turns into, above all where null or empty text must become an
// absent value.
TEST(WidgetSpecValidator, BuildsSpecs) {
    const WidgetSpec bar = WidgetSpecValidator::validate(
        json(uR"({"v":1,"kind":"bar","title":"","labels":["A","B"],"series":[{"name":"S","values":[1,null]}]})"_qs));
    // An empty title is taken as no title, unlike an empty series name or stat label, which the
    // catalogue treats as an error.
    EXPECT_FALSE(bar.title);
    // std::get throws if the content holds another alternative, which fails the test too. The null
    // stays in its place as std::nullopt, so values[1] still belongs to label B.
    EXPECT_EQ(std::get<WidgetSpec::Categories>(bar.content),
              (WidgetSpec::Categories{{u"A"_qs, u"B"_qs}, {{u"S"_qs, {1, std::nullopt}}}}));
    // Zero rows are accepted as long as the key is there; the same table without rows is refused
    // in the catalogue.
    EXPECT_NO_THROW(WidgetSpecValidator::validate(json(uR"({"kind":"table","columns":["a"],"rows":[]})"_qs)));
    // A value of a single space is kept as it is, since it is not empty, while the empty unit and
    // the omitted delta both end up absent.
    const WidgetSpec stats = WidgetSpecValidator::validate(json(uR"({"kind":"stats","stats":[{"label":"a","value":" ","unit":""}]})"_qs));
    EXPECT_EQ(std::get<WidgetSpec::Stats>(stats.content).stats.front(), (WidgetSpec::Stat{u"a"_qs, u" "_qs, {}, {}}));
}

}  // namespace
