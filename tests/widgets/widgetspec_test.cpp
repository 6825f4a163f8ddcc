/*
 * Checks what a finished WidgetSpec says about itself: its table form, its CSV, its spoken
 * summary, and the number format and kind names they build on. Specs are filled in directly or
 * through the categoryChart helper, so neither parsing nor validation is involved. TableData
 * serves both as the content of a table spec and as what tableData() returns for the other kinds.
 * Expected texts hold formatted numbers, so tests that depend on them fix the locale first.
 */
#include "widgets/widgetspec.h"

#include "support/testsupport.h"
#include "widgetstesthelp.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pellix::widgets;
using namespace pellix::widgets::test;
using K = WidgetSpec::Kind;

namespace {


TEST(WidgetSpecFormat, EnglishAndGerman) {
    // At most two decimals are shown and trailing zeros are dropped: 1234.5678 gives 1,234.57 but
    // 2.5 stays 2.5. Large values are written out in full, without an exponent.
    const struct {
        double value;
        // A percent sign follows the number directly, other units come after a space, and an empty
        // unit acts like none.
        std::optional<QString> unit;
        const char16_t *en;
        const char16_t *de;
    } cases[] = {
        {1234567, std::nullopt, u"1,234,567", u"1.234.567"},
        {-0.5, std::nullopt, u"-0.5", u"-0,5"},
        {1234.5678, std::nullopt, u"1,234.57", u"1.234,57"},
        {2.5, std::nullopt, u"2.5", u"2,5"},
        {0.1, std::nullopt, u"0.1", u"0,1"},
        {3, u"%"_qs, u"3%", u"3%"},
        {3, u"k$"_qs, u"3 k$", u"3 k$"},
        {3, u""_qs, u"3", u"3"},
        {1e15, std::nullopt, u"1,000,000,000,000,000", u"1.000.000.000.000.000"},
    };
    for (const auto &c : cases) {
        {
            LocaleScope scope(english());
            EXPECT_EQ(WidgetSpec::format(c.value, c.unit), QString::fromUtf16(c.en));
        }
        {
            LocaleScope scope(german());
            EXPECT_EQ(WidgetSpec::format(c.value, c.unit), QString::fromUtf16(c.de));
        }
    }
}

TEST(WidgetSpecKind, RawValuesAreCaseSensitive) {
    EXPECT_EQ(WidgetSpec::kindFromRawValue(u"pie"_qs), K::pie);
    // The lookup is exact. Loose names such as "Line Chart" are mapped earlier, when a body is
    // normalised.
    EXPECT_FALSE(WidgetSpec::kindFromRawValue(u"Pie"_qs));
    EXPECT_FALSE(WidgetSpec::kindFromRawValue(u"PIE"_qs));
    // A new kind has to raise this count and needs a row in the table of the next test.
    EXPECT_EQ(WidgetSpec::allKinds().size(), 8u);
}

TEST(WidgetSpecKind, EachKindHasItsRawValueAndDescription) {
    const struct {
        K kind;
        const char16_t *raw;
        const char16_t *description;
    } cases[] = {
        {K::bar, u"bar", u"Bar chart"},        {K::line, u"line", u"Line chart"},
        {K::area, u"area", u"Area chart"},     {K::pie, u"pie", u"Pie chart"},
        {K::donut, u"donut", u"Donut chart"},  {K::scatter, u"scatter", u"Scatter plot"},
        {K::table, u"table", u"Table"},        {K::stats, u"stats", u"Key figures"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.raw).toStdString());
        EXPECT_EQ(WidgetSpec::rawValue(c.kind), QString::fromUtf16(c.raw));
        EXPECT_EQ(WidgetSpec::kindFromRawValue(QString::fromUtf16(c.raw)), c.kind);
        WidgetSpec spec;
        // Nothing but the kind is set, so the description may not depend on the content.
        spec.kind = c.kind;
        EXPECT_EQ(spec.kindDescription(), QString::fromUtf16(c.description));
    }
}

TEST(WidgetSpecTable, CategoriesPieStatsAndScatter) {
    LocaleScope scope(english());
    // The missing value of North must show as a blank cell; a 0 would claim a measurement.
    WidgetSpec bar = categoryChart(K::bar, {u"North"_qs, u"South"_qs},
                                {{u"2024"_qs, {1, std::nullopt}}, {u"2025"_qs, {2, 3}}});
    EXPECT_EQ(bar.tableData(), (WidgetSpec::TableData{{u"Label"_qs, u"2024"_qs, u"2025"_qs},
                                                       {{u"North"_qs, u"1"_qs, u"2"_qs}, {u"South"_qs, u""_qs, u"3"_qs}}}));
    // An axis label takes the place of the default heading "Label".
    bar.xLabel = u"Region"_qs;
    EXPECT_EQ(bar.tableData().columns.front(), u"Region"_qs);

    // Shares are taken of the values present: 3 + 1 = 4, so 75% and 25%. The slice without a value
    // has no share either.
    WidgetSpec pie = categoryChart(K::pie, {u"A"_qs, u"B"_qs, u"C"_qs}, {{u"S"_qs, {3, 1, std::nullopt}}});
    EXPECT_EQ(pie.tableData(), (WidgetSpec::TableData{{u"Category"_qs, u"S"_qs, u"Share"_qs},
                                                       {{u"A"_qs, u"3"_qs, u"75%"_qs},
                                                        {u"B"_qs, u"1"_qs, u"25%"_qs},
                                                        {u"C"_qs, u""_qs, u""_qs}}}));
    // With a total of zero there is nothing to divide by, so shares stay blank and the summary
    // stops after the slice count.
    WidgetSpec zero = categoryChart(K::donut, {u"A"_qs, u"B"_qs}, {{u"S"_qs, {0, 0}}});
    EXPECT_EQ(zero.tableData().rows[0][2], u""_qs);
    EXPECT_EQ(zero.accessibilitySummary(), u"Donut chart. 2 slices."_qs);

    WidgetSpec stats;
    stats.kind = K::stats;
    // The value of a key figure is text and is joined with its unit, while a missing change leaves
    // its column blank.
    stats.content = WidgetSpec::Stats{{{u"Latency"_qs, u"12"_qs, u"ms"_qs, std::nullopt}}};
    EXPECT_EQ(stats.tableData(),
              (WidgetSpec::TableData{{u"Measure"_qs, u"Value"_qs, u"Change"_qs}, {{u"Latency"_qs, u"12 ms"_qs, u""_qs}}}));

    WidgetSpec scatter;
    scatter.kind = K::scatter;
    // The unit belongs to the y values; x is shown bare.
    scatter.unit = u"kg"_qs;
    scatter.content = WidgetSpec::Scatter{{{u"S"_qs, {{1.5, 2}}}}};
    EXPECT_EQ(scatter.tableData(),
              (WidgetSpec::TableData{{u"Series"_qs, u"x"_qs, u"y"_qs}, {{u"S"_qs, u"1.5"_qs, u"2 kg"_qs}}}));
}

TEST(WidgetSpecCsv, FormulaGuardAndQuoting) {
    WidgetSpec t;
    t.kind = K::table;
    // A cell starting with = or @ gets an apostrophe so that a spreadsheet reads it as text.
    // Behind + or - it is added only if the cell is no number: -12.5, +3 and -inf stay as they
    // are, +x and a lone - do not. Commas, quotes and line breaks force quoting, with inner quotes
    // doubled.
    t.content = WidgetSpec::TableData{{u"a"_qs, u"b"_qs},
                                      {{u"=SUM(A1)"_qs, u"@cmd"_qs},
                                       {u"-12.5"_qs, u"+3"_qs},
                                       {u"1,5"_qs, u"say \"hi\""_qs},
                                       {u"-inf"_qs, u"line\nbreak"_qs},
                                       {u"+x"_qs, u"-"_qs}}};
    EXPECT_EQ(t.csv(), u"a,b\r\n'=SUM(A1),'@cmd\r\n-12.5,+3\r\n\"1,5\",\"say \"\"hi\"\"\"\r\n"
                       u"-inf,\"line\nbreak\"\r\n'+x,'-\r\n"_qs);
}

TEST(WidgetSpecCsv, GuardReadsNumbersInTheCLocale) {
    // Under a decimal-comma C locale "-1,5" still is no number: guarded and quoted.
    pellix::test::DecimalCommaLocale comma;
    WidgetSpec t;
    t.kind = K::table;
    t.content = WidgetSpec::TableData{{u"a"_qs}, {{u"-1,5"_qs}, {u"-1.5"_qs}}};
    // The guard is applied before quoting, so the apostrophe stands inside the quotes. -1.5 must
    // still count as a number although this locale writes it with a comma.
    EXPECT_EQ(t.csv(), u"a\r\n\"'-1,5\"\r\n-1.5\r\n"_qs);
}

TEST(WidgetSpecSummary, Sentences) {
    LocaleScope scope(english());
    WidgetSpec sales = categoryChart(K::bar, {u"January"_qs, u"February"_qs, u"March"_qs}, {{u"Revenue"_qs, {7, 9, 12}}});
    sales.title = u"Sales."_qs;
    sales.unit = u"k$"_qs;
    sales.summary = u"Growing"_qs;
    EXPECT_EQ(sales.accessibilitySummary(),
              u"Bar chart: Sales.. Growing. 3 points. highest March 12 k$, lowest January 7 k$."_qs);

    // B and C tie at 7, and the first of them is named as the highest.
    WidgetSpec ties = categoryChart(K::line, {u"A"_qs, u"B"_qs, u"C"_qs}, {{u"S"_qs, {5, 7, 7}}});
    ties.xLabel = u"Day"_qs;
    EXPECT_EQ(ties.accessibilitySummary(), u"Line chart. 3 points along Day. highest B 7, lowest A 5."_qs);

    // A single point is both highest and lowest, and the count switches to the singular.
    WidgetSpec one = categoryChart(K::bar, {u"A"_qs}, {{u"S"_qs, {1}}});
    EXPECT_EQ(one.accessibilitySummary(), u"Bar chart. 1 point. highest A 1, lowest A 1."_qs);

    std::vector<WidgetSpec::Series> five;
    for (int i = 1; i <= 5; ++i) five.push_back({u"S%1"_qs.arg(i), {double(i)}});
    // S2 keeps its place but has no value. The first three series are looked at, so S1 and S3 are
    // described, S2 is passed over, and S4 and S5 make up the 2 more.
    five[1].values = {std::nullopt};
    EXPECT_EQ(categoryChart(K::area, {u"A"_qs}, five).accessibilitySummary(),
              u"Area chart. 1 point. S1: highest A 1, lowest A 1. S3: highest A 3, lowest A 3. And 2 more series."_qs);

    // Slices are named from largest to smallest, not in input order. The total is 46, so North has
    // 20 / 46 = 43.48%; East with 0 is counted among the four but not named.
    WidgetSpec pie = categoryChart(K::pie, {u"North"_qs, u"South"_qs, u"West"_qs, u"East"_qs}, {{u"S"_qs, {20, 11, 15, 0}}});
    EXPECT_EQ(pie.accessibilitySummary(), u"Pie chart. 4 slices. North 43.48%, West 32.61%, South 23.91%."_qs);

    WidgetSpec scatter;
    scatter.kind = K::scatter;
    // The ranges span the points of every series together. B is empty yet still counts as a
    // series.
    scatter.content = WidgetSpec::Scatter{{{u"A"_qs, {{1, -3}, {9.5, 40}}}, {u"B"_qs, {}}}};
    EXPECT_EQ(scatter.accessibilitySummary(), u"Scatter plot. 2 points in 2 series. x from 1 to 9.5, y from -3 to 40."_qs);
    // Without any point there is no range to give, so only the kind is left.
    scatter.content = WidgetSpec::Scatter{{{u"A"_qs, {}}}};
    EXPECT_EQ(scatter.accessibilitySummary(), u"Scatter plot."_qs);

    WidgetSpec table;
    table.kind = K::table;
    table.content = WidgetSpec::TableData{{u"a"_qs, u"b"_qs}, {{u"1"_qs, u"2"_qs}}};
    EXPECT_EQ(table.accessibilitySummary(), u"Table. 2 columns and 1 rows: a, b."_qs);

    WidgetSpec stats;
    stats.kind = K::stats;
    // Label, value and unit are read out; the change of +5% is left to the table form.
    stats.content = WidgetSpec::Stats{{{u"Users"_qs, u"1200"_qs, std::nullopt, u"+5%"_qs}, {u"P95"_qs, u"12"_qs, u"ms"_qs, {}}}};
    EXPECT_EQ(stats.accessibilitySummary(), u"Key figures. Users 1200, P95 12 ms."_qs);
}

}  // namespace
