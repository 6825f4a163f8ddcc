/*
 * Defines the data model of a widget together with its size limits and its validation error. A
 * spec pairs a kind and optional texts with a content variant for categories, scatter points, a
 * table or key figures. The parser produces it, and the member functions derive text from it
 * without changing it. The types are plain values compared member by member.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <variant>
#include <vector>

namespace pellix::widgets {

// Every size limit of a widget. Character counts are grapheme clusters.
namespace WidgetLimits {
inline constexpr int maxBodyCharacters = 24000;
inline constexpr int maxSeries = 6;
inline constexpr int maxLabels = 60;
inline constexpr int maxPieSlices = 12;
inline constexpr int maxPointsPerSeries = 200;
// Six series of 200 points would make 1200, so this bound is met first, by three full series.
inline constexpr int maxTotalPoints = 600;
// salvageTable in the parser writes its own 10 columns and 60 rows as literals, so a change here
// has to be repeated there.
inline constexpr int maxColumns = 10;
inline constexpr int maxRows = 60;
inline constexpr int maxStats = 12;
inline constexpr int maxTitle = 80;
inline constexpr int maxSubtitle = 160;
inline constexpr int maxSummary = 300;
inline constexpr int maxLabel = 40;
inline constexpr int maxAxisLabel = 40;
inline constexpr int maxUnit = 12;
inline constexpr int maxSeriesName = 40;
inline constexpr int maxCell = 120;
inline constexpr int maxStatValue = 40;
inline constexpr int maxDelta = 24;
// Whole numbers up to this size stay below the 1e15 bound in WidgetSpec::format and take its
// integer path.
inline constexpr double maxMagnitude = 1e12;

// At most `limit` grapheme clusters and no unsupported character.
bool isAcceptable(const QString &text, int limit);
}  // namespace WidgetLimits

// The validator's one-sentence error.
struct WidgetValidationError : std::exception {
    // The parser shows this to the user inside a longer sentence, with full stops at its ends
    // removed.
    QString message;
    explicit WidgetValidationError(QString m) : message(std::move(m)) {}
    QString description() const { return message; }
    // Written out because std::exception has no equality, so a defaulted operator would be
    // deleted.
    bool operator==(const WidgetValidationError &other) const { return message == other.message; }
    // A fixed text for code that knows only std::exception; the actual reason is in message.
    const char *what() const noexcept override { return "widget validation error"; }
};

struct WidgetSpec {
    static constexpr int currentVersion = 1;

    enum class Kind { bar, line, area, pie, donut, scatter, table, stats };
    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString &raw);  // exact, case-sensitive
    static const std::vector<Kind> &allKinds();
    static bool isPieLike(Kind kind) { return kind == Kind::pie || kind == Kind::donut; }

    struct Series {
        QString name;
        // Entry i belongs to label i. An empty entry is a gap, not a zero, and the list may be
        // shorter than the labels, so check its size before indexing.
        std::vector<std::optional<double>> values;
        bool operator==(const Series &) const = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point &) const = default;
    };
    struct ScatterSeries {
        QString name;
        std::vector<Point> points;
        bool operator==(const ScatterSeries &) const = default;
    };
    struct Stat {
        QString label;
        // Display text rather than a number, so it is shown without locale formatting.
        QString value;
        std::optional<QString> unit;
        std::optional<QString> delta;
        bool operator==(const Stat &) const = default;
    };
    struct TableData {
        QStringList columns;
        // A row may hold fewer cells than there are columns; a salvaged table can even contain
        // empty rows.
        std::vector<QStringList> rows;
        bool operator==(const TableData &) const = default;
    };
    struct Categories {
        QStringList labels;
        std::vector<Series> series;
        bool operator==(const Categories &) const = default;
    };
    struct Scatter {
        std::vector<ScatterSeries> series;
        bool operator==(const Scatter &) const = default;
    };
    struct Stats {
        std::vector<Stat> stats;
        bool operator==(const Stats &) const = default;
    };
    using Content = std::variant<Categories, Scatter, TableData, Stats>;

    // Nothing here ties kind to the alternative in content, so whoever fills a spec must set both
    // to match. By default it is a bar chart with empty Categories, the variant's first
    // alternative.
    Kind kind = Kind::bar;
    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::optional<QString> summary;
    std::optional<QString> xLabel;
    std::optional<QString> yLabel;
    std::optional<QString> unit;
    Content content;

    bool operator==(const WidgetSpec &) const = default;

    // The display text of a number in the user's current locale (QLocale's default), with the unit.
    static QString format(double value, const std::optional<QString> &unit = std::nullopt);

    QString kindDescription() const;
    TableData tableData() const;
    QString csv() const;
    QString accessibilitySummary() const;
};

}  // namespace pellix::widgets
