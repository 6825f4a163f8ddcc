#include "budget/approxexchangerates.h"

#include "budget/approxmoney.h"
#include "budget/icutext.h"

#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

namespace pellix::budget {

const QHash<QString, double> &ApproxExchangeRates::perUSD() {
    static const QHash<QString, double> table{
        {QStringLiteral("AUD"), 1.44107},  {QStringLiteral("BRL"), 5.22138},  {QStringLiteral("CAD"), 1.42396},
        {QStringLiteral("CHF"), 0.826637}, {QStringLiteral("CNY"), 6.70459},  {QStringLiteral("CZK"), 21.7996},
        {QStringLiteral("DKK"), 6.658},    {QStringLiteral("EUR"), 0.890869}, {QStringLiteral("GBP"), 0.757532},
        {QStringLiteral("HKD"), 7.84713},  {QStringLiteral("HUF"), 328.891},  {QStringLiteral("IDR"), 17950.4},
        {QStringLiteral("ILS"), 3.0653},   {QStringLiteral("INR"), 96.3247},  {QStringLiteral("ISK"), 122.049},
        {QStringLiteral("JPY"), 157.675},  {QStringLiteral("KRW"), 1348.28},  {QStringLiteral("MXN"), 18.3346},
        {QStringLiteral("MYR"), 4.08454},  {QStringLiteral("NOK"), 9.64944},  {QStringLiteral("NZD"), 1.78192},
        {QStringLiteral("PHP"), 62.5969},  {QStringLiteral("PLN"), 3.89978},  {QStringLiteral("RON"), 4.76508},
        {QStringLiteral("SEK"), 10.0579},  {QStringLiteral("SGD"), 1.27982},  {QStringLiteral("THB"), 33.5947},
        {QStringLiteral("TRY"), 49.1448},  {QStringLiteral("USD"), 1.0},      {QStringLiteral("ZAR"), 16.734},
    };
    return table;
}

QDateTime ApproxExchangeRates::asOfDate() {
    const QDate day = QDate::fromString(ratesAsOf, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2, QTimeZone::utc());
    return QDateTime(day, QTime(0, 0), QTimeZone::utc());
}

QString ApproxExchangeRates::ratesAsOfDisplay(const QString &localeId) {
    const icu::Locale locale(localeId.toUtf8().constData());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, locale));
    if (!format) return ratesAsOf;
    format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    icu::UnicodeString out;
    format->format(static_cast<UDate>(asOfDate().toMSecsSinceEpoch()), out);
    return icutext::toQString(out);
}

QString ApproxExchangeRates::ratesAsOfDisplay() { return ratesAsOfDisplay(ApproxMoney::currentLocale()); }

std::optional<double> ApproxExchangeRates::rate(const QString &code) {
    const auto it = perUSD().constFind(code.toUpper());
    if (it == perUSD().constEnd()) return std::nullopt;
    return *it;
}

std::optional<double> ApproxExchangeRates::approximate(double usd, const QString &code) {
    if (code.toUpper() == QLatin1String("USD")) return std::nullopt;
    const auto r = rate(code);
    if (!r) return std::nullopt;
    return usd * *r;
}

qint64 ApproxExchangeRates::ageInDays(const QDateTime &date) {
    if (!date.isValid()) return 0;
    const qint64 elapsedMs = date.toMSecsSinceEpoch() - asOfDate().toMSecsSinceEpoch();
    return elapsedMs / (24LL * 3600 * 1000);  // toward zero, like a calendar's day count
}

}  // namespace pellix::budget
