#pragma once

#include "widgets/jsonvalue.h"
#include "widgets/widgetspec.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace pellix::widgets {

// Why a block is not drawn, and what can still be shown of it.
struct WidgetFallback {
    QString reason;
    std::optional<WidgetSpec::TableData> table;
    QString text;
    bool operator==(const WidgetFallback &) const = default;
};

struct WidgetSpecOutcome {
    WidgetSpec spec;
    QStringList repairs;  // of the reader and the normaliser, distinct, sorted
    bool operator==(const WidgetSpecOutcome &) const = default;
};

using WidgetOutcome = std::variant<WidgetSpecOutcome, WidgetFallback>;

// Reads one complete widget block into a widget or a fallback; never fails.
namespace WidgetParser {

const QSet<QString> &knownTypes();

struct TypeAndBody {
    std::optional<QString> type;  // lowercased
    QString body;
};

WidgetOutcome parse(const QString &raw);
TypeAndBody typeAndBody(const QString &raw);
QString plainText(const QString &body);
std::optional<WidgetSpec::TableData> salvageTable(const JSONValue &value);

}  // namespace WidgetParser

}  // namespace pellix::widgets
