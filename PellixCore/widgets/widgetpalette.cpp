/*
 * Hands out series colours and point symbols by cycling through fixed lists, numbers repeated
 * names, and joins a table row into one spoken line. The functions are independent and keep no
 * state beyond the constant lists.
 */
#include "widgets/widgetpalette.h"

#include <QHash>

namespace pellix::widgets {

std::vector<QColor> WidgetPalette::colors(int count) {
    static const std::vector<QColor> palette = {
        QColor::fromRgbF(0, 0.447f, 0.698f),     QColor::fromRgbF(0.902f, 0.624f, 0),
        QColor::fromRgbF(0, 0.62f, 0.451f),      QColor::fromRgbF(0.8f, 0.475f, 0.655f),
        QColor::fromRgbF(0.337f, 0.706f, 0.914f), QColor::fromRgbF(0.835f, 0.369f, 0),
        QColor::fromRgbF(0.941f, 0.894f, 0.259f), QColor::fromRgbF(0.6f, 0.6f, 0.6f)};
    std::vector<QColor> out;
    // The 8 must match the palette's length. Index 8 gets the first colour again, and a count of
    // zero or less gives an empty list.
    for (int i = 0; i < count; ++i) out.push_back(palette[size_t(i % 8)]);
    return out;
}

std::vector<WidgetSymbol> WidgetPalette::symbols(int count) {
    static const std::vector<WidgetSymbol> shapes = {WidgetSymbol::circle,  WidgetSymbol::square, WidgetSymbol::triangle,
                                                     WidgetSymbol::diamond, WidgetSymbol::cross,  WidgetSymbol::plus};
    std::vector<WidgetSymbol> out;
    // Symbols repeat after 6 where colours repeat after 8, so a symbol and colour taken by the
    // same index first recur together at index 24.
    for (int i = 0; i < count; ++i) out.push_back(shapes[size_t(i % 6)]);
    return out;
}

QStringList WidgetPalette::uniqueNames(const QStringList &names) {
    QHash<QString, int> seen;
    QStringList out;
    for (const QString &name : names) {
        const int c = seen.value(name);
        // Counts by the name as given: "A", "B", "A" becomes "A", "B", "A (2)".
        seen.insert(name, c + 1);
        out << (c == 0 ? name : u"%1 (%2)"_qs.arg(name).arg(c + 1));
    }
    return out;
}

QString WidgetTableView::rowLabel(const QStringList &columns, const QStringList &cells) {
    QStringList parts;
    const qsizetype n = std::min(columns.size(), cells.size());
    for (qsizetype i = 0; i < n; ++i)
        parts << (columns[i].isEmpty() ? cells[i] : columns[i] + u": "_qs + cells[i]);
    return parts.join(u", "_qs);
}

}  // namespace pellix::widgets
