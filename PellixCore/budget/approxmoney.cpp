#include "budget/approxmoney.h"

#include "budget/approxexchangerates.h"
#include "budget/budgetcopy.h"

#include <QLocale>

#include <unicode/ucurr.h>
#include <unicode/unum.h>

#include <algorithm>
#include <cmath>

namespace pellix::budget {

namespace {

enum class Form { Display, Spoken };

std::optional<QString> converted(double usd, const QString &locale, Form form) {
    if (!std::isfinite(usd)) return std::nullopt;
    const auto code = ApproxMoney::deviceCurrencyCode(locale);
    if (!code) return std::nullopt;
    const QString upper = code->toUpper();
    const auto local = ApproxExchangeRates::approximate(usd, upper);
    if (!local) return std::nullopt;

    const QByteArray localeId = locale.toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat *format = unum_open(form == Form::Display ? UNUM_CURRENCY : UNUM_CURRENCY_PLURAL, nullptr, 0,
                                      localeId.constData(), nullptr, &status);
    if (U_FAILURE(status) || !format) return std::nullopt;
    // Setting the currency also takes its own number of decimals (none for yen).
    unum_setTextAttribute(format, UNUM_CURRENCY_CODE, reinterpret_cast<const UChar *>(upper.utf16()),
                          static_cast<int32_t>(upper.size()), &status);
    UChar buffer[256];
    const int32_t length = unum_formatDouble(format, *local, buffer, 256, nullptr, &status);
    unum_close(format);
    if (U_FAILURE(status) || length <= 0 || length > 256) return std::nullopt;
    const QString number(reinterpret_cast<const QChar *>(buffer), length);
    return (form == Form::Display ? QStringLiteral("approx. ") : QStringLiteral("about ")) + number;
}

}  // namespace

QString ApproxMoney::currentLocale() {
    const QString name = QLocale::system().name();
    // The POSIX "C" locale bills in dollars like ICU's en_US_POSIX.
    if (name.isEmpty() || name == QLatin1String("C")) return QStringLiteral("en_US_POSIX");
    return name;
}

std::optional<QString> ApproxMoney::deviceCurrencyCode(const QString &locale) {
    const QByteArray localeId = locale.toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[8] = {0};
    const int32_t length = ucurr_forLocale(localeId.constData(), buffer, 8, &status);
    if (U_FAILURE(status) || length <= 0 || length >= 8) return std::nullopt;
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}

std::optional<double> ApproxMoney::amount(double usd, const QString &locale) {
    if (!std::isfinite(usd)) return std::nullopt;
    const auto code = deviceCurrencyCode(locale);
    if (!code) return std::nullopt;
    return ApproxExchangeRates::approximate(usd, code->toUpper());
}

std::optional<QString> ApproxMoney::text(double usd, const QString &locale) {
    return converted(usd, locale, Form::Display);
}

std::optional<QString> ApproxMoney::spokenText(double usd, const QString &locale) {
    return converted(usd, locale, Form::Spoken);
}

QString ApproxMoney::dollarNumber(double usd, int fractionDigits) {
    // asprintf ignores the locale: always a point and exactly this many decimals.
    return QString::asprintf("%.*f", std::max(fractionDigits, 0), usd);
}

QString ApproxMoney::dollarText(double usd, int fractionDigits) {
    return QStringLiteral("$") + dollarNumber(usd, fractionDigits);
}

QString ApproxMoney::displayUSD(double usd, int fractionDigits, const QString &locale) {
    QString out = dollarText(usd, fractionDigits);
    if (const auto approx = text(usd, locale)) out += QStringLiteral(" (") + *approx + QStringLiteral(")");
    return out;
}

QString ApproxMoney::spokenUSD(double usd, int fractionDigits, const QString &locale) {
    QString out = dollarNumber(usd, fractionDigits) + QStringLiteral(" US dollars");
    if (const auto approx = spokenText(usd, locale)) out += QStringLiteral(", ") + *approx;
    return out;
}

QString USDAmountText::display(double amount, int fractionDigits) {
    return ApproxMoney::displayUSD(amount, fractionDigits, ApproxMoney::currentLocale());
}

bool USDAmountText::showsStacked(const QString &locale) const {
    return stacked && ApproxMoney::text(amount, locale).has_value();
}

QString USDAmountText::primaryText(const QString &locale) const {
    if (showsStacked(locale)) return ApproxMoney::dollarText(amount, fractionDigits);
    return ApproxMoney::displayUSD(amount, fractionDigits, locale);
}

QString USDAmountText::secondaryText(const QString &locale) const {
    if (!showsStacked(locale)) return {};
    return ApproxMoney::text(amount, locale).value_or(QString());
}

QString USDAmountText::accessibilityLabel(const QString &locale) const {
    return ApproxMoney::spokenUSD(amount, fractionDigits, locale);
}

std::optional<QString> ApproxAmountFootnote::text(const QString &locale) {
    if (!ApproxMoney::text(1.0, locale)) return std::nullopt;
    return copy::approxFootnote(ApproxExchangeRates::ratesAsOfDisplay(locale));
}

}  // namespace pellix::budget
