#pragma once

#include "support/qtprinters.h"
#include "widgets/lenientjson.h"
#include "widgets/widgetspec.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace pellix::widgets::test {

// Strict JSON fixtures read through the lenient reader (its own tests pin it down).
inline JSONValue json(const QString &text) {
    const auto r = LenientJSON::parse(text);
    EXPECT_TRUE(r.has_value()) << text.toStdString();
    return r ? r->value : JSONValue();
}

// Widget numbers follow QLocale's default; every test picks it, whatever the process locale.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale &locale) : m_previous(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

inline WidgetSpec categoryChart(WidgetSpec::Kind kind, QStringList labels, std::vector<WidgetSpec::Series> series) {
    WidgetSpec s;
    s.kind = kind;
    s.content = WidgetSpec::Categories{std::move(labels), std::move(series)};
    return s;
}

inline QLocale english() { return QLocale(QLocale::English, QLocale::UnitedStates); }
inline QLocale german() { return QLocale(QLocale::German, QLocale::Germany); }

}  // namespace pellix::widgets::test
