#pragma once

#include <QString>

#include <optional>

namespace pellix::budget {

// How a US-dollar amount is written for the screen and for speech, with an approximate amount
// in the locale's own currency when the rate table knows it. Locales are ICU locale ids
// ("de_DE", "ja_JP", "en_US@currency=EUR").
class ApproxMoney {
public:
    // The user's locale, from the environment.
    static QString currentLocale();

    static std::optional<QString> deviceCurrencyCode(const QString &locale);
    static std::optional<double> amount(double usd, const QString &locale);
    // "approx. €11.00"
    static std::optional<QString> text(double usd, const QString &locale);
    // "about 11.00 euros"
    static std::optional<QString> spokenText(double usd, const QString &locale);
    // "$12.30" or "$12.30 (approx. …)"
    static QString displayUSD(double usd, int fractionDigits, const QString &locale);
    // "12.30 US dollars" or "12.30 US dollars, about …"
    static QString spokenUSD(double usd, int fractionDigits, const QString &locale);

    // The dollar part alone, independent of the locale: "$12.30", "12.30".
    static QString dollarText(double usd, int fractionDigits);
    static QString dollarNumber(double usd, int fractionDigits);
};

// One amount for display: one line, or (stacked, when there is a local amount) the dollars
// above the approximate text; either way one accessibility element read as spokenUSD.
struct USDAmountText {
    double amount = 0;
    int fractionDigits = 2;
    bool stacked = false;

    static QString display(double amount, int fractionDigits);

    bool showsStacked(const QString &locale) const;
    // The one line, or the first line of the stacked form.
    QString primaryText(const QString &locale) const;
    // The approximate text under the dollars when stacked; empty otherwise.
    QString secondaryText(const QString &locale) const;
    QString accessibilityLabel(const QString &locale) const;
};

class ApproxAmountFootnote {
public:
    static inline const QString accessibilityIdentifier = QStringLiteral("usage-approx-footnote");
    // Nothing when the locale has no other currency to approximate.
    static std::optional<QString> text(const QString &locale);
};

}  // namespace pellix::budget
