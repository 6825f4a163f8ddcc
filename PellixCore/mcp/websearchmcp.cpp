/*
 * Runs web searches and fetches pages as plain text. search() and fetch() each fix one deadline
 * and hand their address to open(), which has vet() check it, follows redirects itself and vets
 * each new target before connecting to it. The body that comes back is then decoded strictly and
 * reduced with regular expressions, to a list of hits in parseResults() or to running text in
 * readableText(). Bad addresses, unexpected statuses, oversized pages and undecodable bytes reach
 * the caller of these two as exceptions.
 */
#include "mcp/websearchmcp.h"

#include "async/poolwork.h"
#include "mcp/mcperrors.h"
#include "network/urlerror.h"
#include "text/json.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <unicode/ucnv.h>

#include <memory>

namespace pellix::mcp {

namespace {
const QByteArray kSearchAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15";
const QByteArray kFetchAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

// Gives nothing at all on the first invalid byte instead of text with replacement characters.
// Stateless makes a sequence cut off at the end an error too, rather than state kept for a next
// call.
std::optional<QString> strictUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The character references of HTML text ("&amp;", "&#39;", "&#x2014;" and the common names);
// an unknown or malformed one stays as written.
QString decodeCharacterReferences(const QString &text) {
    // The digit limits keep toUInt() from overflowing: at most 9999999 in decimal or FFFFFF in
    // hex. Both can still exceed Unicode, hence the range check below.
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,6});"));
    static const QHash<QString, QString> named{{QStringLiteral("amp"), QStringLiteral("&")},
                                               {QStringLiteral("lt"), QStringLiteral("<")},
                                               {QStringLiteral("gt"), QStringLiteral(">")},
                                               {QStringLiteral("quot"), QStringLiteral("\"")},
                                               {QStringLiteral("apos"), QStringLiteral("'")},
                                               {QStringLiteral("nbsp"), QStringLiteral("\u00A0")},
                                               {QStringLiteral("ndash"), QStringLiteral("\u2013")},
                                               {QStringLiteral("mdash"), QStringLiteral("\u2014")},
                                               {QStringLiteral("hellip"), QStringLiteral("\u2026")}};
    if (!text.contains(u'&')) return text;
    QString out;
    qsizetype last = 0;
    auto matches = reference.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QString name = match.captured(1);
        QString replacement;
        if (name.startsWith(u'#')) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
            // For "&#39;" the capture is "#39", so one character is skipped and 39 is read as
            // decimal. For "&#x2014;" two are skipped and 2014 is read as hex.
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            // No NUL, surrogate or value past Unicode: those stay as written.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t c = char32_t(code);
                replacement = QString::fromUcs4(&c, 1);
            }
        } else {
            // The lookup is case-sensitive and gives an empty string for an unknown name.
            replacement = named.value(name);
        }
        // last stays where it is, so the untouched reference is copied along with the text before
        // the next replacement. Output is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
        if (replacement.isEmpty()) continue;
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += replacement;
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Tags go before the references are decoded. The other way round, an escaped "&lt;T&gt;" in a
// title would turn into a tag and vanish. Nothing takes a tag's place, so a word with a
// highlighted part stays in one piece.
QString stripTags(const QString &text) {
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString out = text;
    out.remove(tag);
    return decodeCharacterReferences(out).trimmed();
}
}  // namespace

WebSearchMCP::WebSearchMCP(Options options) : m_options(std::move(options)) {}

// Relies on the markup order within a hit: the title heading, the result__url link, then the
// snippet link. The captures are the link's href, the link's content (used as the title) and the
// snippet. Markup that does not match gives an empty list, not an error.
QList<WebSearchResult> WebSearchMCP::parseResults(const QString &html, const QString &redirectHost) {
    static const QRegularExpression result(
        QStringLiteral("<div class=\"result[^\"]*\">.*?<h2 class=\"result__title\">.*?<a class=\"result__url\" "
                       "href=\"([^\"]+)\"[^>]*>(.*?)</a>.*?<a class=\"result__snippet[^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QList<WebSearchResult> out;
    auto matches = result.globalMatch(html);
    while (matches.hasNext() && out.size() < resultsPerSearch) {
        const auto match = matches.next();
        // The href is decoded first because "&amp;" separates its query items; undecoded, the
        // lookup of "uddg" below would work on the wrong item names.
        WebSearchResult hit{decodeCharacterReferences(match.captured(1)), stripTags(match.captured(2)),
                            stripTags(match.captured(3))};
        const QString wrapped = QStringLiteral("//") + redirectHost + QStringLiteral("/l/?uddg=");
        // Hits may point at the engine's redirect page with the real target in "uddg". A query of
        // "uddg=a%2Fb&x=1" yields "a/b". Without a target the link is kept as found.
        if (hit.url.startsWith(wrapped)) {
            const QUrl link(QStringLiteral("https:") + hit.url);
            const QUrlQuery query(link);
            const QString target = query.queryItemValue(QStringLiteral("uddg"), QUrl::FullyDecoded);
            if (!target.isEmpty()) hit.url = target;
        } else if (hit.url.startsWith(QLatin1String("//"))) {
            hit.url.prepend(QStringLiteral("https:"));
        }
        out.append(hit);
    }
    return out;
}

// Reports undecodable bytes as a sentence in the returned text, where fetch() throws instead.
QString WebSearchMCP::extractText(const QByteArray &body) {
    const auto decoded = strictUtf8(body);
    if (!decoded) return QStringLiteral("Unable to decode text");
    return readableText(*decoded);
}

// The charset comes from the Content-Type header, then from the page's meta tag, and is UTF-8 when
// neither names one. Gives nothing if ICU does not know the charset or the bytes do not fit it.
std::optional<QString> WebSearchMCP::decodePage(const QByteArray &body, const QByteArray &contentType) {
    static const QRegularExpression declared(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9._:-]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression meta(QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?([A-Za-z0-9._:-]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Latin-1 maps every byte to one character, so the search for the name works before the real
    // charset is known.
    QString charset = declared.match(QString::fromLatin1(contentType)).captured(1);
    // The meta tag must come early in the head; only the page's start is looked at.
    if (charset.isEmpty()) charset = meta.match(QString::fromLatin1(body.left(4096))).captured(1);
    if (charset.isEmpty() || charset.compare(u"utf-8", Qt::CaseInsensitive) == 0 ||
        charset.compare(u"utf8", Qt::CaseInsensitive) == 0)
        return strictUtf8(body);

    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(charset.toLatin1().constData(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Closes the converter on each return below.
    const std::unique_ptr<UConverter, decltype(&ucnv_close)> owned(converter, &ucnv_close);
    // By default ICU puts substitutes in for malformed bytes. Stopping makes them a failure
    // status, in line with strictUtf8().
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // At most two UTF-16 units a byte for every charset ICU knows.
    QString text(body.size() * 2 + 1, Qt::Uninitialized);
    // Capacity is in UTF-16 units, with one spare for the terminator: a 3-byte body gets 7. The
    // result is the length actually written, and truncate() drops the uninitialized rest.
    const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                                         body.constData(), int32_t(body.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    text.truncate(length);
    return text;
}

// Scripts and styles must go before the general tag pattern, which would remove only their tags
// and leave the code as text.
QString WebSearchMCP::readableText(const QString &html) {
    static const QRegularExpression script(QStringLiteral("<script[^>]*>.*?</script>"),
                                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression style(QStringLiteral("<style[^>]*>.*?</style>"),
                                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString text = html;
    text.remove(script);
    text.remove(style);
    // A space keeps neighbouring blocks apart: "<p>a</p><p>b</p>" ends up as "a b" once the next
    // step has collapsed the runs.
    text.replace(tag, QStringLiteral(" "));
    text.replace(space, QStringLiteral(" "));
    // The cut comes last, so markup and whitespace do not use up the limit, which counts UTF-16
    // units.
    return text.trimmed().left(maxPageCharacters);
}

QString WebSearchMCP::encodeResults(const QList<WebSearchResult> &results) {
    text::Json list = text::Json::array();
    for (const auto &r : results)
        list.push_back({{"url", r.url.toStdString()}, {"title", r.title.toStdString()}, {"snippet", r.snippet.toStdString()}});
    return QString::fromStdString(text::writeCompactJson(list, {.escapeSlashes = false}));
}

QCoro::Task<QList<WebSearchResult>> WebSearchMCP::search(QString query, std::stop_token stop) {
    // Taken once before any work, so vetting and every redirect draw on the same time budget.
    const auto deadline = Clock::now() + m_options.deadline;
    QUrl url = m_options.searchEngine;
    url.setPath(QStringLiteral("/html/"));
    // Encoding the query keeps it a single item: "a&b" is sent as "a%26b" and "c++" as "c%2B%2B".
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(query)), QUrl::StrictMode);
    if (!url.isValid()) throw network::URLError(network::URLErrorKind::badURL);

    network::HttpHeaders headers;
    headers.add("User-Agent", kSearchAgent);
    headers.add("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    auto opening = open(url, headers, maxResultsPageBytes, deadline, stop);
    const auto body = co_await std::move(opening);
    if (body->response().status != 200) {
        body->cancel();
        throw network::URLError(network::URLErrorKind::badServerResponse);
    }
    auto reading = body->readAll();
    const QByteArray bytes = co_await std::move(reading);
    const auto page = strictUtf8(bytes);
    if (!page) throw network::URLError(network::URLErrorKind::badServerResponse);
    co_return parseResults(*page, m_options.redirectHost);
}

// By reference: g++ 12 releases a by-value QUrl argument of this coroutine twice. Callers keep
// the address alive across the await.
QCoro::Task<void> WebSearchMCP::vet(const QUrl &url) {
    struct Verdict {
        std::exception_ptr refusal;
    };
    // The system resolver blocks, so it runs on the pool.
    auto checking = async::onPool<Verdict>([url, resolve = m_options.resolveHost, allowed = m_options.allowed] {
        try {
            PublicUrlGuard::check(url, resolve, allowed);
            return Verdict{};
        } catch (...) {
            // A refusal travels back as a value and is thrown again in the awaiting coroutine.
            return Verdict{std::current_exception()};
        }
    });
    const Verdict verdict = co_await std::move(checking);
    if (verdict.refusal) std::rethrow_exception(verdict.refusal);
}

// Returns the first reply that is not a 3xx, whatever its status, so callers judge that
// themselves. start is copied before the first await, but headers is read again on each hop and
// must stay alive until the end.
QCoro::Task<network::HttpBodyStreamPtr> WebSearchMCP::open(const QUrl &start, const network::HttpHeaders &headers,
                                                           qint64 maxBodyBytes, Clock::time_point deadline,
                                                           std::stop_token stop) {
    QUrl url = start;
    auto vetting = vet(url);
    co_await std::move(vetting);

    const AddressFilter allowed = m_options.allowed;
    for (int hops = 0;; ) {
        // Each hop gets only what is left: with 10 seconds in all and 4 used, the next request has
        // 6. Rounding up turns a last fraction of a millisecond into 1 instead of a premature
        // timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw network::URLError(network::URLErrorKind::timedOut);
        network::HttpRequest request;
        request.url = url;
        request.headers = headers;
        request.totalTimeout = left;
        request.maxBodyBytes = maxBodyBytes;
        // Fails closed: a peer that does not parse as an address is refused too.
        request.peerCheck = [allowed](const network::PeerAddress &peer) {
            const auto address = IPAddress::fromString(peer.ip.section(QLatin1Char('%'), 0, 0));
            return address && allowed(*address);
        };
        network::HttpBodyStreamPtr body;
        bool refused = false;
        // Named before it is awaited: g++ 12 may destroy temporaries of an awaited call early.
        auto opening = m_options.transport->bytes(std::move(request), stop);
        try {
            body = co_await std::move(opening);
        } catch (const network::URLError &e) {
            // Only a refused peer is turned into the guard's own error. Other failures, and a
            // refusal during a stop, pass through unchanged.
            if (e.cause() != network::URLErrorCause::peerRefused || stop.stop_requested()) throw;
            refused = true;
        }
        if (refused) throw PublicUrlGuardError::privateAddress();

        const auto &response = body->response();
        if (response.status < 300 || response.status > 399) co_return body;
        body->cancel();
        // hops counts the redirects already followed, so exactly maxRedirects of them are allowed
        // and the next one throws.
        if (hops >= maxRedirects) throw PublicUrlGuardError::tooManyRedirects();
        const auto location = response.headers.value("Location");
        if (!location) throw network::URLError(network::URLErrorKind::badServerResponse);
        // A relative Location is resolved against the address of this hop, not the one the caller
        // started from.
        const QUrl next = url.resolved(QUrl(QString::fromUtf8(*location)));
        if (!next.isValid() || next.isRelative()) throw network::URLError(network::URLErrorKind::badServerResponse);
        // url changes only after the target has passed, so the loop never requests an unvetted
        // address.
        auto vettingHop = vet(next);
        co_await std::move(vettingHop);
        url = next;
        ++hops;
    }
}

QCoro::Task<QString> WebSearchMCP::fetch(QString urlText, std::stop_token stop) {
    const auto deadline = Clock::now() + m_options.deadline;
    QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) throw network::URLError(network::URLErrorKind::badURL);
    network::HttpHeaders headers;
    headers.add("User-Agent", kFetchAgent);
    auto opening = open(url, headers, maxPageBytes, deadline, stop);
    const auto body = co_await std::move(opening);

    const auto &response = body->response();
    if (response.status < 200 || response.status > 299) {
        body->cancel();
        throw network::URLError(network::URLErrorKind::badServerResponse);
    }
    // Saves the download when the server announces too much. A missing or unreadable length is
    // ignored, because the bytes are counted below anyway.
    if (const auto length = response.headers.value("Content-Length")) {
        bool ok = false;
        if (const qint64 announced = length->trimmed().toLongLong(&ok); ok && announced > maxPageBytes) {
            body->cancel();
            throw PublicUrlGuardError::responseTooLarge(maxPageBytes);
        }
    }
    QByteArray page;
    bool tooLarge = false;
    try {
        while (true) {
            auto chunk = co_await body->nextChunk();
            if (!chunk) break;
            page += *chunk;
            // A page of exactly maxPageBytes is accepted; the first byte beyond ends the reading.
            if (page.size() > maxPageBytes) break;
        }
    } catch (const network::URLError &e) {
        // The transport stops reading at the same cap.
        if (e.cause() != network::URLErrorCause::bodyTooLarge) throw;
        // Joins the check below, so the caller sees the same error whichever side noticed the size
        // first.
        tooLarge = true;
    }
    if (tooLarge || page.size() > maxPageBytes) {
        body->cancel();
        throw PublicUrlGuardError::responseTooLarge(maxPageBytes);
    }
    const auto decoded = decodePage(page, response.headers.value("Content-Type").value_or(QByteArray()));
    // A page that does not decode is an error, never a text that says so.
    if (!decoded) throw network::URLError(network::URLErrorKind::badServerResponse);
    co_return readableText(*decoded);
}

}  // namespace pellix::mcp
