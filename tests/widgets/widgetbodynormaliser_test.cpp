/*
 * Pins how WidgetSpecValidator::normalize turns the many loose shapes of a widget body into one
 * canonical JSON value, and which repair phrases it reports on the way. Bodies are parsed by the
 * json helper first, so JSON syntax plays no part here. What cannot be read is left out or becomes
 * null rather than raising an error; limits are enforced afterwards by validate, which throws, and
 * one test chains the two.
 */
#include "widgets/widgetspecvalidator.h"

#include "widgetstesthelp.h"

#include <gtest/gtest.h>

using namespace pellix::widgets;
using namespace pellix::widgets::test;

namespace {

// Each case: the body, an optional hint, the canonical body and the phrases.
TEST(WidgetBodyNormaliser, Shapes) {
    // The kind follows from the fields when it is not given: points make a scatter plot, headers a
    // table, metrics key figures, and a bare list of numbers a bar chart. A body with nothing but
    // a title gets no kind at all. Data given as a map, or as rows of objects, comes out in key
    // order: Pears before Apples in the input becomes Apples, Pears.
    const struct {
        const char16_t *input;
        // Steers shapes that are ambiguous: a bare list of objects becomes a table under the hint
        // "table", and "chart" with labels and series gives a bar chart.
        std::optional<QString> hint;
        const char16_t *expected;
        // Some changes are made without a phrase, such as metrics to stats, "4" to 4, or dropping
        // the incomplete point [5]. Lengths are evened out with one: a short row gains "" and a
        // series longer than its labels is cut.
        QStringList repairs;
    } cases[] = {
        {u"[3,5,2]", {}, uR"({"kind":"bar","labels":["1","2","3"],"series":[{"name":"Values","values":[3,5,2]}]})",
         {u"numbered the labels"_qs, u"wrapped a bare list"_qs}},
        {uR"({"type":"Line Chart","labels":["Q1","Q2"],"datasets":[{"label":"Revenue","data":["$1,200","1.5k"]}]})", {},
         uR"({"kind":"line","labels":["Q1","Q2"],"series":[{"name":"Revenue","values":[1200,null]}]})", {u"renamed fields"_qs}},
        {uR"({"chart":"pie","data":{"Pears":"40%","Apples":3}})", {},
         uR"({"kind":"pie","labels":["Apples","Pears"],"series":[{"name":"Values","values":[3,40]}]})",
         {u"read data as a map"_qs, u"renamed fields"_qs}},
        {uR"({"kind":"bar","data":[{"month":"Jan","sales":1,"cost":2},{"month":"Feb","sales":3,"cost":4}]})", {},
         uR"({"kind":"bar","labels":["Jan","Feb"],"series":[{"name":"cost","values":[2,4]},{"name":"sales","values":[1,3]}]})",
         {u"read data as rows"_qs}},
        {uR"({"kind":"table","rows":[{"b":"2","a":"1"}]})", {}, uR"({"kind":"table","columns":["a","b"],"rows":[["1","2"]]})",
         {u"columns from keys"_qs}},
        {uR"({"kind":"table","columns":[],"rows":[{"a":"1"}]})", {}, uR"({"kind":"table","columns":["a"],"rows":[["1"]]})",
         {u"columns from keys"_qs}},
        {uR"({"headers":["a","b","c"],"rows":[["1","2"]]})", {}, uR"({"kind":"table","columns":["a","b","c"],"rows":[["1","2",""]]})",
         {u"aligned rows with columns"_qs}},
        {uR"({"metrics":[{"name":"Users","number":1200,"change":"+5%"}]})", {},
         uR"({"kind":"stats","stats":[{"label":"Users","value":"1200","delta":"+5%"}]})", {}},
        {uR"({"points":[[1,2],[3,"4"],[5]]})", {}, uR"({"kind":"scatter","series":[{"name":"Series 1","points":[[1,2],[3,4]]}]})", {}},
        {uR"([{"b":1,"a":2},{"a":3}])", u"table"_qs, uR"({"kind":"table","columns":["a","b"],"rows":[["2","1"],["3",""]]})",
         {u"columns from keys"_qs, u"wrapped a bare list"_qs}},
        {uR"({"data":{"labels":["A"],"series":[[1,2]]},"title":"T"})", u"chart"_qs,
         uR"({"kind":"bar","title":"T","labels":["A"],"series":[{"name":"Series 1","values":[1]}]})",
         {u"aligned series with labels"_qs, u"unwrapped data"_qs}},
        {uR"({"title":"Only"})", {}, uR"({"title":"Only"})", {}},
        {uR"({"series":"text"})", {}, uR"({"kind":"bar"})", {u"assumed a bar chart"_qs}},
        {uR"({"version":"1","v2":3,"heading":42,"kind":"bars","values":[1]})", {},
         uR"({"v":1,"kind":"bar","title":"42","labels":["1"],"series":[{"name":"42","values":[1]}]})",
         {u"numbered the labels"_qs, u"renamed fields"_qs}},
        {uR"({"v":"one","kind":"bar","values":[1],"labels":["a"]})", {},
         uR"({"kind":"bar","labels":["a"],"series":[{"name":"Values","values":[1]}]})", {}},
    };
    for (const auto &c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toStdString());
        const auto n = WidgetSpecValidator::normalize(json(input), c.hint);
        EXPECT_EQ(n.value, json(QString::fromUtf16(c.expected)));
        // The whole list is compared, so order counts along with content.
        EXPECT_EQ(n.repairs, c.repairs);
    }
}

TEST(WidgetBodyNormaliser, TextsAndNumbers) {
    const QString longTitle(100, u'x');
    auto n = WidgetSpecValidator::normalize(
        json(u"{\"title\":\""_qs + longTitle + u"\",\"subtitle\":\"  a\\n\\tb    c  \"}"_qs), {});
    const JSONObject &o = *n.value.objectValue();
    // 79 characters plus the ellipsis make 80, so the mark counts towards the title's limit.
    EXPECT_EQ(*o.at(u"title"_qs).stringValue(), QString(79, u'x') + u"\u2026"_qs);
    // Runs of spaces, newlines and tabs shrink to one space and the ends are trimmed. The doubled
    // backslashes in the source leave the escapes for the JSON reader to decode.
    EXPECT_EQ(*o.at(u"subtitle"_qs).stringValue(), u"a b c"_qs);

    n = WidgetSpecValidator::normalize(
        json(u"{\"kind\":\"bar\",\"values\":[\"1,234.5\",\"12%\",\"\u20AC 3,50\",\"1e3\",\"1.5k\",\"NaN\",true,\"\\t1\"]}"_qs), {});
    // A bare values list becomes the values of a single series, hence the path through series and
    // its first element.
    const JSONArray &values = *n.value.objectValue()->at(u"series"_qs).arrayValue()->front().objectValue()->at(u"values"_qs).arrayValue();
    // Commas are dropped as grouping marks, so "€ 3,50" reads as 350 and not 3.5. Unreadable
    // entries turn into null instead of vanishing: eight inputs must give eight entries, or later
    // values would slide under the wrong label.
    const JSONArray expected = {JSONValue::number(1234.5), JSONValue::number(12), JSONValue::number(350),
                                JSONValue::number(1000), JSONValue(), JSONValue(), JSONValue(), JSONValue()};
    EXPECT_EQ(values, expected);
}

TEST(WidgetBodyNormaliser, LongTitleAsSeriesNameIsRefusedLater) {
    // 60 characters fit a title, so normalize keeps them whole. With no series name given, the
    // title doubles as one, and there the length is too much for validate.
    const auto n = WidgetSpecValidator::normalize(json(u"{\"title\":\""_qs + QString(60, u't') + u"\",\"values\":[1]}"_qs), {});
    EXPECT_THROW(
        {
            try {
                WidgetSpecValidator::validate(n.value);
            } catch (const WidgetValidationError &e) {
                EXPECT_EQ(e.message, u"\u201Cseries name\u201D is too long or contains unsupported characters."_qs);
                // Hands the exception on to EXPECT_THROW, which would otherwise see a normal
                // return and fail.
                throw;
            }
        },
        WidgetValidationError);
}

TEST(WidgetBodyNormaliser, OtherValuesPassUnchanged) {
    // A scalar has no shape to rewrite, and even the hint "table" must not wrap it in one.
    for (const JSONValue &v : {JSONValue::string(u"x"_qs), JSONValue::number(1), JSONValue::boolean(true), JSONValue()}) {
        const auto n = WidgetSpecValidator::normalize(v, u"table"_qs);
        EXPECT_EQ(n.value, v);
        EXPECT_TRUE(n.repairs.isEmpty());
    }
}

}  // namespace
