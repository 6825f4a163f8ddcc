#include "llm/httpretry.h"

#include "async/exceptions.h"
#include "async/sleep.h"

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <charconv>

namespace pellix::llm {

using network::HttpResponse;
using network::URLError;
using network::URLErrorKind;

namespace {

// A plain non-negative decimal number, locale-free; nothing otherwise.
std::optional<double> nonNegativeNumber(const QByteArray &text) {
    const QByteArray t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    double v = 0;
    const char *end = t.constData() + t.size();
    const auto [stop, ec] = std::from_chars(t.constData(), end, v);
    if (ec != std::errc() || stop != end || std::isnan(v) || v < 0) return std::nullopt;
    return v;
}

int monthFromName(const QString &name) {
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name.compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0) return i + 1;
    return 0;
}

bool isDayName(const QString &name, bool full) {
    static const char *shortNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *fullNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    for (int i = 0; i < 7; ++i)
        if (name.compare(QLatin1String(full ? fullNames[i] : shortNames[i]), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool isGmtZone(const QString &zone) {
    return zone.compare(QLatin1String("GMT"), Qt::CaseInsensitive) == 0 ||
           zone.compare(QLatin1String("UTC"), Qt::CaseInsensitive) == 0;
}

std::optional<QTime> timeOfDay(const QString &text) {
    const QStringList p = text.split(QLatin1Char(':'));
    if (p.size() != 3) return std::nullopt;
    bool ok[3];
    const int h = p[0].toInt(&ok[0]), m = p[1].toInt(&ok[1]), s = p[2].toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2]) return std::nullopt;
    QTime t(h, m, s);
    if (!t.isValid()) return std::nullopt;
    return t;
}

std::optional<QDateTime> utc(int year, int month, int day, const QString &time) {
    const QDate date(year, month, day);
    const auto t = timeOfDay(time);
    if (!date.isValid() || !t) return std::nullopt;
    return QDateTime(date, *t, Qt::UTC);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<QDateTime> parseImfDate(const QStringList &w) {
    if (w.size() != 6 || !w[0].endsWith(QLatin1Char(',')) || !isDayName(w[0].chopped(1), false)) return std::nullopt;
    bool okDay, okYear;
    const int day = w[1].toInt(&okDay), year = w[3].toInt(&okYear);
    const int month = monthFromName(w[2]);
    if (!okDay || !okYear || !month || w[3].size() != 4 || !isGmtZone(w[5])) return std::nullopt;
    return utc(year, month, day, w[4]);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; the two-digit year falls in the 100 years around now
// (80 back, 20 ahead), as date formatters read it.
std::optional<QDateTime> parseRfc850Date(const QStringList &w, int currentYear) {
    if (w.size() != 4 || !w[0].endsWith(QLatin1Char(',')) || !isDayName(w[0].chopped(1), true)) return std::nullopt;
    const QStringList d = w[1].split(QLatin1Char('-'));
    if (d.size() != 3 || d[2].size() != 2 || !isGmtZone(w[3])) return std::nullopt;
    bool okDay, okYear;
    const int day = d[0].toInt(&okDay), yy = d[2].toInt(&okYear);
    const int month = monthFromName(d[1]);
    if (!okDay || !okYear || !month) return std::nullopt;
    const int start = currentYear - 80;
    int year = (start / 100) * 100 + yy;
    if (year < start) year += 100;
    return utc(year, month, day, w[2]);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<QDateTime> parseAsctimeDate(const QStringList &w) {
    if (w.size() != 5 || !isDayName(w[0], false)) return std::nullopt;
    bool okDay, okYear;
    const int month = monthFromName(w[1]);
    const int day = w[2].toInt(&okDay), year = w[4].toInt(&okYear);
    if (!month || !okDay || !okYear || w[4].size() != 4) return std::nullopt;
    return utc(year, month, day, w[3]);
}

double secondsSince(const platform::Clock &clock, qint64 startMs) {
    return double(clock.nowMs() - startMs) / 1000.0;
}

RetryNotice notice(int attempt, const RetryPolicy &policy, double wait, QString reason) {
    return RetryNotice{attempt, policy.maxAttempts - 1, wait, std::move(reason)};
}

// The attempts loop shared by the streaming and the whole-body call. `send` makes one
// attempt; `responseOf` and `release` read and drop what it gave.
template <class Reply, class Send, class ResponseOf, class Release>
QCoro::Task<Reply> retrying(Send send, ResponseOf responseOf, Release release, RetryPolicy policy,
                            HTTPRetry::Sleep sleep, HTTPRetry::Random random, HTTPRetry::OnRetry onRetry,
                            std::stop_token stop, const platform::Clock *clock) {
    platform::SystemClock systemClock;
    const platform::Clock &now = clock ? *clock : systemClock;
    if (!sleep) sleep = HTTPRetry::defaultSleep();
    if (!random) random = HTTPRetry::defaultRandom();
    const qint64 startMs = now.nowMs();

    for (int attempt = 1;; ++attempt) {
        if (stop.stop_requested()) throw URLError(URLErrorKind::cancelled);

        std::optional<Reply> reply;
        std::exception_ptr error;
        try {
            auto sending = send();
            auto sent = co_await std::move(sending);
            reply.emplace(std::move(sent));
        } catch (...) {
            error = std::current_exception();
        }

        double wait = 0;
        QString reason;
        if (error) {
            if (stop.stop_requested() || !HTTPRetry::isTransient(error) || attempt >= policy.maxAttempts)
                std::rethrow_exception(error);
            wait = HTTPRetry::backoff(attempt, policy, random());
            if (secondsSince(now, startMs) + wait > policy.totalBudget) std::rethrow_exception(error);
            reason = HTTPRetry::transientDescription(error);
        } else {
            const HttpResponse &response = responseOf(*reply);
            if (!HTTPRetry::isRetryableStatus(response.status) || attempt >= policy.maxAttempts) co_return std::move(*reply);
            const auto asked = HTTPRetry::retryAfter(response, now.nowMs());
            if (asked && *asked > policy.maxDelay) co_return std::move(*reply);
            wait = asked ? std::max(*asked, 0.05) : HTTPRetry::backoff(attempt, policy, random());
            if (secondsSince(now, startMs) + wait > policy.totalBudget) co_return std::move(*reply);
            reason = HTTPRetry::statusDescription(response.status);
            release(*reply);
            reply.reset();
        }
        if (onRetry) onRetry(notice(attempt, policy, wait, reason));
        co_await sleep(wait, stop);
    }
}

}  // namespace

const std::set<int> &HTTPRetry::retryableStatuses() {
    static const std::set<int> statuses{429, 500, 502, 503, 504, 529};
    return statuses;
}

bool HTTPRetry::isRetryableStatus(int status) { return retryableStatuses().contains(status); }

bool HTTPRetry::isTransient(URLErrorKind kind) {
    switch (kind) {
    case URLErrorKind::timedOut:
    case URLErrorKind::networkConnectionLost:
    case URLErrorKind::cannotConnectToHost:
    case URLErrorKind::dnsLookupFailed:
    case URLErrorKind::cannotFindHost: return true;
    default: return false;
    }
}

bool HTTPRetry::isTransient(const std::exception_ptr &error) {
    // A peer the hook refused stays refused.
    const auto e = async::exceptionAs<URLError>(error);
    return e && e->cause() == network::URLErrorCause::transport && isTransient(e->kind());
}

std::optional<double> HTTPRetry::retryAfter(const HttpResponse &response, qint64 nowMs) {
    if (auto ms = response.headers.value("retry-after-ms")) {
        if (auto v = nonNegativeNumber(*ms)) return *v / 1000.0;
    }
    const auto header = response.headers.value("Retry-After");
    if (!header) return std::nullopt;
    const QByteArray text = header->trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (auto v = nonNegativeNumber(text)) return v;

    const QStringList words = QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const int currentYear = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).date().year();
    std::optional<QDateTime> date = parseImfDate(words);
    if (!date) date = parseRfc850Date(words, currentYear);
    if (!date) date = parseAsctimeDate(words);
    if (!date) return std::nullopt;
    const double seconds = double(date->toMSecsSinceEpoch() - nowMs) / 1000.0;
    return std::max(seconds, 0.0);
}

double HTTPRetry::backoff(int retry, const RetryPolicy &policy, double random) {
    const double r = std::isnan(random) ? 0.0 : std::clamp(random, 0.0, 1.0);
    const double raw = policy.baseDelay * std::pow(2.0, double(retry - 1));
    return std::min(raw, policy.maxDelay) * (0.5 + 0.5 * r);
}

QString HTTPRetry::statusDescription(int status) {
    if (status == 429) return QStringLiteral("Rate limited by the provider (429)");
    if (status == 500 || status == 502 || status == 503 || status == 504)
        return QStringLiteral("The provider is busy or temporarily down (%1)").arg(status);
    return QStringLiteral("Request failed (%1)").arg(status);
}

QString HTTPRetry::transientDescription(URLErrorKind kind) {
    switch (kind) {
    case URLErrorKind::timedOut: return QStringLiteral("The request timed out");
    case URLErrorKind::networkConnectionLost: return QStringLiteral("The connection was lost");
    case URLErrorKind::cannotConnectToHost:
    case URLErrorKind::cannotFindHost:
    case URLErrorKind::dnsLookupFailed: return QStringLiteral("Could not reach the server");
    default: return QStringLiteral("Network error");
    }
}

QString HTTPRetry::transientDescription(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const URLError &e) {
        return transientDescription(e.kind());
    } catch (...) {
    }
    return QStringLiteral("Network error");
}

HTTPRetry::Sleep HTTPRetry::defaultSleep() {
    return [](double seconds, std::stop_token stop) -> QCoro::Task<void> {
        const double s = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
        if (stop.stop_requested()) throw URLError(URLErrorKind::cancelled);
        const std::chrono::milliseconds wait(qint64(std::llround(s * 1000)));
        const bool elapsed = co_await async::sleepFor(wait, stop);
        if (!elapsed || stop.stop_requested()) throw URLError(URLErrorKind::cancelled);
    };
}

HTTPRetry::Random HTTPRetry::defaultRandom() {
    return [] { return QRandomGenerator::global()->generateDouble(); };
}

QCoro::Task<network::HttpBodyStreamPtr> HTTPRetry::bytes(network::HttpRequest request, network::HttpTransport &session,
                                                         RetryPolicy policy, Sleep sleep, Random random,
                                                         OnRetry onRetry, std::stop_token stop,
                                                         const platform::Clock *clock) {
    auto send = [&]() { return session.bytes(request, stop); };
    auto responseOf = [](const network::HttpBodyStreamPtr &body) -> const HttpResponse & { return body->response(); };
    auto release = [](network::HttpBodyStreamPtr &body) { body->cancel(); };
    co_return co_await retrying<network::HttpBodyStreamPtr>(send, responseOf, release, policy, std::move(sleep),
                                                            std::move(random), std::move(onRetry), stop, clock);
}

QCoro::Task<network::HttpDataReply> HTTPRetry::data(network::HttpRequest request, network::HttpTransport &session,
                                                    RetryPolicy policy, Sleep sleep, Random random, OnRetry onRetry,
                                                    std::stop_token stop, const platform::Clock *clock) {
    auto send = [&]() { return session.data(request, stop); };
    auto responseOf = [](const network::HttpDataReply &reply) -> const HttpResponse & { return reply.response; };
    auto release = [](network::HttpDataReply &) {};
    co_return co_await retrying<network::HttpDataReply>(send, responseOf, release, policy, std::move(sleep),
                                                        std::move(random), std::move(onRetry), stop, clock);
}

}  // namespace pellix::llm
