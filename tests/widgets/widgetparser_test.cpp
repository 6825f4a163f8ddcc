/*
 * Runs raw widget blocks through WidgetParser::parse, which ends in one of two outcomes: a spec
 * with its repairs, or a fallback with a reason, cleaned text and sometimes a rescued table. The
 * path goes from the tag through lenient JSON and normalising to validation, and phrases from the
 * JSON and shape stages land in one sorted list. Further tests call typeAndBody, plainText and
 * salvageTable directly. Cell numbers follow the current locale, so tests that compare them set it
 * with LocaleScope first.
 */
#include "widgets/widgetparser.h"

#include "widgetstesthelp.h"

#include <gtest/gtest.h>

using namespace pellix::widgets;
using namespace pellix::widgets::test;

namespace {

// Wrapped with asTable around the detail of a refusal, for bodies that were read as JSON but make
// no valid spec. With "Pie values cannot be negative" between them they give the full sentence.
const QString badFormat = u"The chart data was not in the expected format ("_qs;
const QString asTable = u"), so it is shown as a table."_qs;

// From a raw block to its outcome: every repair name and phrase, and every reason.
TEST(WidgetParser, EndToEnd) {
    LocaleScope scope(english());
    // The cases cover each stage at which a block can stop. An unknown type is refused by name,
    // and its name is shortened: 30 letters become 23 plus an ellipsis. In the oversized case,
    // replacing two spaces by {} keeps the length at 24,001, and the final x keeps those spaces
    // from being trailing ones that trimming could remove. An empty body or one without brackets
    // cannot be read, and only a body that was read but refused speaks of a table.
    const struct {
        QString raw;
        QString reason;  // empty: a spec
        // Phrases from reading the JSON and from reshaping it share this list; the second case
        // alone gathers seven, two of them from [++1,].
        QStringList repairs;
    } cases[] = {
        {uR"(<widget type="chart">{"kind":"bar","labels":["A"],"series":[{"name":"S","values":[1]}]}</widget>)"_qs, {}, {}},
        {u"<widget type='chart'>{kind: 'bar', /* c */ labels: [A], series: [{name: `S`, values: [++1,]}], unit: NULL}</widget>"_qs, {},
         {u"bare words"_qs, u"comments"_qs, u"literals"_qs, u"non-standard quotes"_qs, u"number formats"_qs,
          u"trailing commas"_qs, u"unquoted keys"_qs}},
        {u"<widget type=\u201Cchart\u201D>{\"kind\":\"bar\",\"labels\":[\"A\"],\"series\":[{\"name\":\"S\",\"values\":[1]}]"_qs, {},
         {u"closed unfinished data"_qs}},
        {u"<widget>[3, 5, 2]</widget>"_qs, {}, {u"numbered the labels"_qs, u"wrapped a bare list"_qs}},
        {uR"(<widget type=chart >{"data":{"labels":["A","B"],"series":[{"name":"S","values":[1]}]}}</widget>)"_qs, {},
         {u"aligned series with labels"_qs, u"unwrapped data"_qs}},
        {uR"(<widget TYPE=chart/>{"chartType":"pie","data":{"x":1,"y":2}}</widget>)"_qs, {},
         {u"read data as a map"_qs, u"renamed fields"_qs}},
        {uR"(<widget type="chart">{"kind":"line","data":[{"date":"Mon","value":1},{"date":"Tue","value":2}]}</widget>)"_qs, {},
         {u"read data as rows"_qs}},
        {uR"(<widget type="table">{"rows":[["Ada"]],"cols":["n","age"]}</widget>)"_qs, {},
         {u"aligned rows with columns"_qs}},
        {uR"(<widget type="table">[{"n":"Ada"}]</widget>)"_qs, {}, {u"columns from keys"_qs, u"wrapped a bare list"_qs}},
        {uR"(<widget>{"labels":["A"]}</widget>)"_qs, badFormat + u"A bar chart needs \u201Clabels\u201D"_qs + asTable,
         {u"assumed a bar chart"_qs}},
        {u"<widget type=\"pie-chart\">{}</widget>"_qs,
         u"This app can show charts, tables and key figures. A \u201Cpie-chart\u201D widget is shown as text."_qs, {}},
        {u"<widget type=\""_qs + QString(30, u'a') + u"\">{}</widget>"_qs,
         u"This app can show charts, tables and key figures. A \u201C"_qs + QString(23, u'a') + u"\u2026\u201D widget is shown as text."_qs, {}},
        {u"<widget type=\"chart\">"_qs + QString(24001, u' ').replace(0, 2, u"{}"_qs) + u"x</widget>"_qs,
         u"This chart is too large to draw, so it is shown as text."_qs, {}},
        {u"<widget type=\"chart\"></widget>"_qs, u"The chart data could not be read, so it is shown as text."_qs, {}},
        {u"<widget type=\"chart\">no data here</widget>"_qs, u"The chart data could not be read, so it is shown as text."_qs, {}},
        {uR"(<widget type="chart">{"kind":"pie","labels":["A"],"series":[{"name":"S","values":[-1]}]}</widget>)"_qs,
         badFormat + u"Pie values cannot be negative"_qs + asTable, {}},
    };
    for (const auto &c : cases) {
        // Shortened because one of the inputs runs to more than 24,000 characters.
        SCOPED_TRACE(c.raw.left(200).toStdString());
        const WidgetOutcome outcome = WidgetParser::parse(c.raw);
        if (c.reason.isEmpty()) {
            const auto *spec = std::get_if<WidgetSpecOutcome>(&outcome);
            // The streamed part is evaluated only when the assertion fails, which is when the
            // outcome holds a fallback; std::get would throw on a spec.
            ASSERT_TRUE(spec) << std::get<WidgetFallback>(outcome).reason.toStdString();
            EXPECT_EQ(spec->repairs, c.repairs);
        } else {
            const auto *fb = std::get_if<WidgetFallback>(&outcome);
            ASSERT_TRUE(fb);
            EXPECT_EQ(fb->reason, c.reason);
        }
    }
}

TEST(WidgetParser, BodyOfExactlyTheLimitIsRead) {
    const QString body = u"{\"kind\":\"bar\",\"labels\":[\"A\"],\"series\":[{\"name\":\"S\",\"values\":[1]}]}"_qs;
    // The x padding brings the body to exactly 24,000 characters, and as text after the closing
    // brace it does not disturb the JSON.
    const QString raw = u"<widget type=\"chart\">"_qs + body + QString(24000 - body.size(), u'x') + u"</widget>"_qs;
    EXPECT_TRUE(std::holds_alternative<WidgetSpecOutcome>(WidgetParser::parse(raw)));
}

TEST(WidgetParser, TypeAndBody) {
    // Quotes may be straight, single, curly or absent, a slash before the bracket is not part of
    // the type, and neither letter case nor spaces around the equals sign matter. The type comes
    // back in lower case.
    for (const char16_t *raw : {u"<widget type='chart'>{}</widget>", u"<widget type=\"chart\">{}</widget>",
                                u"<widget type=\u201Cchart\u201D>{}</widget>", u"<widget type=chart>{}</widget>",
                                u"<widget type=chart />{}</widget>", u"<WIDGET TYPE = \"Chart\" >{}</WIDGET>"}) {
        const auto tb = WidgetParser::typeAndBody(QString::fromUtf16(raw));
        EXPECT_EQ(tb.type, u"chart"_qs) << QString::fromUtf16(raw).toStdString();
        EXPECT_EQ(tb.body, u"{}"_qs);
    }
    // Without an opening tag there is no type, which differs from an empty one. The rest is still
    // taken as the body, less its closing tag and outer spaces.
    const auto bare = WidgetParser::typeAndBody(u"  {\"a\":1}</widget> "_qs);
    EXPECT_FALSE(bare.type);
    EXPECT_EQ(bare.body, u"{\"a\":1}"_qs);
}

TEST(WidgetParser, PlainTextIsCleanAndShort) {
    // The fences go together with their language word. The zero-width space and the bidi override
    // each turn into one space, while line breaks stay.
    EXPECT_EQ(WidgetParser::plainText(u"```json\n{\"a\":\n\u200B1\u202E}\n```"_qs), u"{\"a\":\n 1 }"_qs);
    const QString longText = WidgetParser::plainText(QString(2500, u'x'));
    // 1,999 letters and the ellipsis: the mark is counted within the limit.
    EXPECT_EQ(longText.size(), 2000);
    EXPECT_TRUE(longText.endsWith(u"x\u2026"_qs));
    // A fenced body reads as JSON and the fences stay out of the fallback text.
    const auto outcome = WidgetParser::parse(u"<widget type=\"chart\">```json\n{\"kind\":\"bar\"}\n```</widget>"_qs);
    const auto &fb = std::get<WidgetFallback>(outcome);
    // A bar chart without labels is refused, which is what makes the fallback text visible here.
    // Getting this reason, and not the one for unreadable data, shows that the fences did not stop
    // the JSON.
    EXPECT_EQ(fb.reason, badFormat + u"A bar chart needs \u201Clabels\u201D"_qs + asTable);
    EXPECT_EQ(fb.text, u"{\"kind\":\"bar\"}"_qs);
}

TEST(WidgetParser, SalvagedTables) {
    LocaleScope scope(english());
    using T = WidgetSpec::TableData;
    // Only texts become cells here, so the number 1 leaves a blank. The second row is no list and
    // turns into an empty row instead of being skipped.
    EXPECT_EQ(WidgetParser::salvageTable(json(uR"({"columns":["a","b"],"rows":[[1,"w"],"w"]})"_qs)),
              (T{{u"a"_qs, u"b"_qs}, {{u""_qs, u"w"_qs}, {}}}));
    // The labels fill a first column with a blank heading. Numbers are formatted for the locale,
    // and C, which has no value, gets a blank cell.
    EXPECT_EQ(WidgetParser::salvageTable(json(uR"({"labels":["A","B","C"],"series":[{"name":"S","values":[1000,2.5]}]})"_qs)),
              (T{{u""_qs, u"S"_qs}, {{u"A"_qs, u"1,000"_qs}, {u"B"_qs, u"2.5"_qs}, {u"C"_qs, u""_qs}}}));
    QString ten;
    for (int i = 0; i < 10; ++i) ten += (i ? u","_qs : QString()) + u"{\"name\":\"S%1\",\"values\":[1]}"_qs.arg(i);
    // One label column and ten series would make eleven, so the last series is left out to stay
    // within ten.
    EXPECT_EQ(WidgetParser::salvageTable(json(u"{\"labels\":[\"A\"],\"series\":["_qs + ten + u"]}"_qs))->columns.size(), 10);
    // A series without a single number gives no table, although the labels could be read.
    EXPECT_FALSE(WidgetParser::salvageTable(json(uR"({"labels":["A"],"series":[{"name":"S","values":["x"]}]})"_qs)));
    const QString points = u"["_qs + QStringList(100, u"[1,2]"_qs).join(u',') + u"]"_qs;
    // Points become one row each and stop at 60, so 40 of the 100 are left out.
    EXPECT_EQ(WidgetParser::salvageTable(json(u"{\"series\":[{\"name\":\"P\",\"points\":"_qs + points + u"}]}"_qs))->rows.size(), 60u);
    EXPECT_FALSE(WidgetParser::salvageTable(json(uR"({"stats":{"label":"a"}})"_qs)));
    // Each control or bidi character is replaced by its own space, so two in a row leave two.
    // Nothing is trimmed at this stage.
    EXPECT_EQ(WidgetParser::salvageTable(json(u"{\"columns\":[\"a\u202E\"],\"rows\":[[\"x\\u0007\\u200f\"]]}"_qs)),
              (T{{u"a "_qs}, {{u"x  "_qs}}}));
    // The stray 3 is not an object but still takes up a row, a blank one.
    EXPECT_EQ(WidgetParser::salvageTable(json(uR"({"stats":[{"label":"a","value":"1"},3]})"_qs)),
              (T{{u"Measure"_qs, u"Value"_qs}, {{u"a"_qs, u"1"_qs}, {u""_qs, u""_qs}}}));
    // A fallback built by parse carries the salvaged table, its cells cleaned of bidi and controls.
    const auto outcome = WidgetParser::parse(
        u"<widget type=\"table\">{\"columns\":[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",\"11\"],"
        u"\"rows\":[[\"a\u202Eb\\u0007\"]]}</widget>"_qs);
    const auto &fb = std::get<WidgetFallback>(outcome);
    EXPECT_EQ(fb.reason, badFormat + u"A table needs 1 to 10 columns"_qs + asTable);
    ASSERT_TRUE(fb.table);
    // Eleven columns cause the refusal, and the rescued table keeps the first ten. Its one-cell
    // row is filled up to that width, and the space left by the control character at the end of
    // the cell is gone.
    EXPECT_EQ(fb.table->columns.size(), 10);
    EXPECT_EQ(fb.table->rows, (std::vector<QStringList>{{u"a b"_qs, u""_qs, u""_qs, u""_qs, u""_qs, u""_qs, u""_qs, u""_qs, u""_qs, u""_qs}}));
}

}  // namespace

namespace {

// From a raw block to the exported CSV: the formula guard, quoting, and numbers in en and de
// (the locale formatter rounds half to even: 0.125 shows as 0.12).
TEST(WidgetParser, EndToEndCsvInEnglishAndGerman) {
    // The second label carries double quotes inside single ones so that they reach the CSV, and
    // '0.125' is a text that must end up as a number.
    const QString raw = u"<widget type=\"chart\">{kind: 'bar', labels: ['=HYPERLINK(x)', 'B \"2\"'], "
                        u"series: [{name: 'S', values: [1234.5, '0.125']}], unit: 'k$'}</widget>"_qs;
    const WidgetOutcome outcome = WidgetParser::parse(raw);
    ASSERT_TRUE(std::holds_alternative<WidgetSpecOutcome>(outcome)) << std::get<WidgetFallback>(outcome).reason.toStdString();
    // Refers into outcome, which therefore has to live as long as spec is used.
    const WidgetSpec &spec = std::get<WidgetSpecOutcome>(outcome).spec;
    {
        // The same spec is exported in both blocks: numbers are formatted when csv() runs, not
        // while parsing, so changing the locale is enough.
        LocaleScope scope(english());
        EXPECT_EQ(spec.csv(), u"Label,S\r\n'=HYPERLINK(x),\"1,234.5 k$\"\r\n\"B \"\"2\"\"\",0.12 k$\r\n"_qs);
    }
    {
        LocaleScope scope(german());
        // The decimal comma now forces quotes around 0,12 k$ as well, which needed none in
        // English. The apostrophe before the equals sign does not depend on the locale.
        EXPECT_EQ(spec.csv(), u"Label,S\r\n'=HYPERLINK(x),\"1.234,5 k$\"\r\n\"B \"\"2\"\"\",\"0,12 k$\"\r\n"_qs);
    }
}

}  // namespace
