#pragma once

#include "mcp/publicurlguard.h"
#include "network/httptransport.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::mcp {

struct WebSearchResult {
    QString url;
    QString title;
    QString snippet;
    bool operator==(const WebSearchResult &) const = default;
};

// The built-in web search (the engine's HTML results page) and page fetch of public pages.
// Every request of either, and every redirect hop of it, is vetted before it is requested,
// and the address actually connected to is vetted before a byte is sent. Each call has one
// deadline for all its hops and its body, so a page that trickles cannot hold a tool call.
class WebSearchMCP {
public:
    static constexpr int resultsPerSearch = 5;
    static constexpr int maxRedirects = 5;
    static constexpr qint64 maxPageBytes = 2 * 1024 * 1024;
    static constexpr qint64 maxResultsPageBytes = 8 * 1024 * 1024;
    static constexpr qsizetype maxPageCharacters = 5000;
    static constexpr std::chrono::milliseconds callDeadline{std::chrono::seconds(60)};

    struct Options {
        std::shared_ptr<network::HttpTransport> transport;
        HostResolver resolveHost = PublicUrlGuard::resolve;
        AddressFilter allowed = PublicUrlGuard::isPubliclyRoutable;
        QUrl searchEngine{QStringLiteral("https://html.duckduckgo.com")};
        QString redirectHost = QStringLiteral("duckduckgo.com");
        std::chrono::milliseconds deadline = callDeadline;
    };

    explicit WebSearchMCP(Options options);

    QCoro::Task<QList<WebSearchResult>> search(QString query, std::stop_token stop = {});
    QCoro::Task<QString> fetch(QString url, std::stop_token stop = {});

    static QList<WebSearchResult> parseResults(const QString &html, const QString &redirectHost);
    static QString extractText(const QByteArray &body);
    // A page's text in the charset its Content-Type or its own meta tag names (UTF-8 when
    // neither does); nothing when that charset is unknown or the bytes are not in it.
    static std::optional<QString> decodePage(const QByteArray &body, const QByteArray &contentType);
    // Scripts, styles and tags out, white space folded, at most maxPageCharacters.
    static QString readableText(const QString &html);
    // The JSON texts the model's tools hand back.
    static QString encodeResults(const QList<WebSearchResult> &results);

private:
    using Clock = std::chrono::steady_clock;
    QCoro::Task<void> vet(const QUrl &url);
    // The answer after the redirects (each one vetted), its body still to read.
    QCoro::Task<network::HttpBodyStreamPtr> open(const QUrl &start, const network::HttpHeaders &headers,
                                                 qint64 maxBodyBytes, Clock::time_point deadline, std::stop_token stop);
    Options m_options;
};

}  // namespace pellix::mcp
