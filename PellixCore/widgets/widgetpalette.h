#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

namespace pellix::widgets {

// The per-chat switch for drawing widgets: a view reads it from its chat; it is on unless set.
struct WidgetsEnabledKey {
    static constexpr bool defaultValue = true;
};

enum class WidgetSymbol { circle, square, triangle, diamond, cross, plus };

// Series colours (Okabe-Ito, then grey), point symbols and names told apart.
namespace WidgetPalette {
std::vector<QColor> colors(int count);
std::vector<WidgetSymbol> symbols(int count);
QStringList uniqueNames(const QStringList &names);
}  // namespace WidgetPalette

namespace WidgetTableView {
// The spoken text of one table row: "Header: cell" pairs, as many as both lists have.
QString rowLabel(const QStringList &columns, const QStringList &cells);
}  // namespace WidgetTableView

}  // namespace pellix::widgets
