#include "budget/approxexchangerates.h"
#include "budget/approxmoney.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace pellix::budget;

namespace {
QString u(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TEST(ApproxMoney, DisplayAndSpokenFormsPerLocale) {
    struct Case {
        const char *locale;
        double usd;
        int digits;
        const char *display;
        const char *spoken;
    };
    const Case cases[] = {
        // 12.34 × 0.890869 = 10.993 euros, written the German way with a no-break space
        {"de_DE", 12.34, 2, "$12.34 (approx. 10,99\u00a0€)", "12.34 US dollars, about 10,99 Euro"},
        {"fr_FR", 12.34, 2, "$12.34 (approx. 10,99\u00a0€)", "12.34 US dollars, about 10,99 euros"},
        // yen and won have no decimals even when the dollars have two
        {"ja_JP", 12.34, 2, "$12.34 (approx. ￥1,946)", "12.34 US dollars, about 1,946\u00a0円"},
        {"ko_KR", 12.34, 2, "$12.34 (approx. ₩16,638)", "12.34 US dollars, about 16,638 대한민국 원"},
        {"en_GB", 12.3, 2, "$12.30 (approx. £9.32)", "12.30 US dollars, about 9.32 British pounds"},
        {"fr_CH", 20, 0, "$20 (approx. 16.53\u00a0CHF)", "20 US dollars, about 16.53 francs suisses"},
        {"en_US@currency=EUR", 1, 2, "$1.00 (approx. €0.89)", "1.00 US dollars, about 0.89 euros"},
        // dollars, a currency outside the table, and a locale without a currency: no approximation
        {"en_US", 20, 0, "$20", "20 US dollars"},
        {"es_AR", 12.34, 2, "$12.34", "12.34 US dollars"},
        {"en", 12.34, 2, "$12.34", "12.34 US dollars"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        const QString locale = QString::fromLatin1(c.locale);
        EXPECT_EQ(ApproxMoney::displayUSD(c.usd, c.digits, locale), u(c.display));
        EXPECT_EQ(ApproxMoney::spokenUSD(c.usd, c.digits, locale), u(c.spoken));
    }
}

TEST(ApproxMoney, AbsentWithoutAnotherKnownCurrency) {
    for (const char *locale : {"en_US", "es_AR", "en", "en_US_POSIX"}) {
        SCOPED_TRACE(locale);
        const QString l = QString::fromLatin1(locale);
        EXPECT_FALSE(ApproxMoney::amount(5, l));
        EXPECT_FALSE(ApproxMoney::text(5, l));
        EXPECT_FALSE(ApproxMoney::spokenText(5, l));
        EXPECT_FALSE(ApproxAmountFootnote::text(l));
    }
    EXPECT_EQ(ApproxMoney::deviceCurrencyCode(QStringLiteral("es_AR")), QStringLiteral("ARS"));
    EXPECT_FALSE(ApproxMoney::deviceCurrencyCode(QStringLiteral("en")));
}

TEST(ApproxMoney, NonFiniteAmountsKeepOnlyTheirDollarText) {
    const QString de = QStringLiteral("de_DE");
    for (double usd : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(ApproxMoney::amount(usd, de));
        EXPECT_FALSE(ApproxMoney::text(usd, de));
        EXPECT_FALSE(ApproxMoney::spokenText(usd, de));
        EXPECT_TRUE(ApproxMoney::displayUSD(usd, 2, de).startsWith(QLatin1Char('$')));
        EXPECT_FALSE(ApproxMoney::displayUSD(usd, 2, de).contains(QStringLiteral("approx.")));
    }
    EXPECT_DOUBLE_EQ(*ApproxMoney::amount(10, de), 10 * 0.890869);
}

TEST(ApproxMoney, StackedAmountSplitsDollarsFromTheApproximation) {
    const QString de = QStringLiteral("de_DE");
    const USDAmountText stacked{12.34, 2, true};
    EXPECT_TRUE(stacked.showsStacked(de));
    EXPECT_EQ(stacked.primaryText(de), QStringLiteral("$12.34"));
    EXPECT_EQ(stacked.secondaryText(de), u("approx. 10,99\u00a0€"));
    EXPECT_EQ(stacked.accessibilityLabel(de), QStringLiteral("12.34 US dollars, about 10,99 Euro"));

    const QString us = QStringLiteral("en_US");
    EXPECT_FALSE(stacked.showsStacked(us));
    EXPECT_EQ(stacked.primaryText(us), QStringLiteral("$12.34"));
    EXPECT_TRUE(stacked.secondaryText(us).isEmpty());

    const USDAmountText line{12.34, 2, false};
    EXPECT_FALSE(line.showsStacked(de));
    EXPECT_EQ(line.primaryText(de), u("$12.34 (approx. 10,99\u00a0€)"));
}

TEST(ApproxExchangeRates, TableLookups) {
    EXPECT_EQ(ApproxExchangeRates::perUSD().size(), 30);
    EXPECT_EQ(ApproxExchangeRates::rate(QStringLiteral("jpy")), 157.675);
    EXPECT_EQ(ApproxExchangeRates::rate(QStringLiteral("USD")), 1.0);
    EXPECT_FALSE(ApproxExchangeRates::rate(QStringLiteral("ARS")));
    EXPECT_DOUBLE_EQ(*ApproxExchangeRates::approximate(2, QStringLiteral("eur")), 2 * 0.890869);
    EXPECT_FALSE(ApproxExchangeRates::approximate(2, QStringLiteral("usd")));
    EXPECT_FALSE(ApproxExchangeRates::approximate(2, QStringLiteral("XYZ")));
}

TEST(ApproxExchangeRates, DateIsMidnightUtcAndShowsTheSameDayEverywhere) {
    const QDateTime asOf = ApproxExchangeRates::asOfDate();
    EXPECT_EQ(asOf.toMSecsSinceEpoch(), QDateTime(QDate(2026, 10, 2), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());

    std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
    for (const char *tz : {"America/Los_Angeles", "Pacific/Kiritimati", "UTC"}) {
        SCOPED_TRACE(tz);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(tz));
        EXPECT_EQ(ApproxExchangeRates::ratesAsOfDisplay(QStringLiteral("en_US")), QStringLiteral("October 2, 2026"));
        EXPECT_EQ(ApproxExchangeRates::ratesAsOfDisplay(QStringLiteral("de_DE")), QStringLiteral("2. Oktober 2026"));
    }
    icu::TimeZone::adoptDefault(saved.release());

    const QString footnote = *ApproxAmountFootnote::text(QStringLiteral("en_GB"));
    EXPECT_EQ(footnote, u("Your budget and costs are in US dollars, which is what providers bill. Amounts marked "
                          "“approx.” convert them at rates from 2 October 2026 that ship with the app (no lookup is "
                          "made), so they are a guide, not a quote."));
}

TEST(ApproxExchangeRates, AgeInWholeDays) {
    const qint64 asOf = ApproxExchangeRates::asOfDate().toMSecsSinceEpoch();
    const qint64 day = 86'400'000;
    struct Case {
        qint64 offsetMs;
        qint64 days;
    };
    for (const Case c : {Case{0, 0}, Case{day - 1, 0}, Case{day, 1}, Case{200 * day, 200},
                         Case{200 * day + day / 2, 200}, Case{-day / 2, 0}, Case{-2 * day, -2}}) {
        SCOPED_TRACE(c.offsetMs);
        EXPECT_EQ(ApproxExchangeRates::ageInDays(QDateTime::fromMSecsSinceEpoch(asOf + c.offsetMs, QTimeZone::utc())),
                  c.days);
    }
    EXPECT_EQ(ApproxExchangeRates::maximumAgeDays, 200);
}
