#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

namespace pellix::budget {

// Fixed rates that ship with the app, used only to show approximate local amounts beside
// US dollars. Nothing is ever looked up over the network.
class ApproxExchangeRates {
public:
    static inline const QString ratesAsOf = QStringLiteral("2026-10-02");
    static constexpr int maximumAgeDays = 200;

    // Units of the currency per US dollar, by ISO 4217 code.
    static const QHash<QString, double> &perUSD();
    // Midnight UTC of ratesAsOf.
    static QDateTime asOfDate();
    // asOfDate as a long date in the given locale (ICU id), in UTC.
    static QString ratesAsOfDisplay(const QString &localeId);
    static QString ratesAsOfDisplay();

    static std::optional<double> rate(const QString &code);
    // Nothing for "USD" and for codes without a rate.
    static std::optional<double> approximate(double usd, const QString &code);
    // Whole days from asOfDate to date.
    static qint64 ageInDays(const QDateTime &date);
};

}  // namespace pellix::budget
