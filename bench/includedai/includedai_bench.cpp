// The included provider's two hot paths beside their anchors, each pair in the same run:
// trimming a full request beside counting the same texts' grapheme clusters alone, and the chat
// stream beside HttpBodyStream::nextLine reading the same body from the same loopback server
// for the same request the stream sent (and beside the lines at hand read without a task each,
// the line reading's fastest form). BM_ChatStreamBesideLinesAtHand judges the chat stream beside
// the same body read by libcurl itself and parsed into the same deltas, with libcurl's bare lines
// and the lines at hand printed beside as figures (they parse nothing); BM_ChatDeltaLatency times
// each event from its bytes arriving to its text in the reader's hands, beside libcurl's lines
// parsed. BM_ChatStreamBesideParsedLinesAtHand judges the stream beside those lines also parsed by
// simdjson's on-demand parser into the same deltas: the body read with libcurl itself, each delta
// taken into a QString of its own (QString::fromUtf8) and its clusters counted by its length when
// it is ASCII and otherwise by ICU's character break iterator or Qt's QTextBoundaryFinder,
// whichever is the faster for the row; the stream's whole work as a user would write it, with
// none of the product's code (goal: at most 1.2 at the median and 1.5 at the top), for deltas of
// 4 and of 100 clusters in each script of scriptNames. The lines read through the product's
// transport are printed beside, with ICU's clusters and with the product's own slab and grapheme
// count. It prints the simdjson kernel and the libcurl that ran.
#include "includedai/includedairequestbuilder.h"
#include "includedai/plusaiclient.h"
#include "network/curltransport.h"
#include "text/json.h"
#include "text/textslab.h"
#include "text/textutil.h"
#include "scriptedserver.h"
#include "support/benchreport.h"
#include "support/benchscripts.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <curl/curl.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace pellix;
using namespace pellix::includedai;

namespace {

// 64 messages of 32,000 clusters: Latin, Cyrillic, CJK, emoji with modifiers, combining marks.
const llm::LLMRequest &bigRequest() {
    static const llm::LLMRequest request = [] {
        const QString pieces[] = {QStringLiteral("Hello world, "), QStringLiteral("Привет мир, "), QStringLiteral("你好世界，"),
                                  QStringLiteral("👍🏽👩‍💻 "), QStringLiteral("e\u0301a\u0308o\u0323 ")};
        llm::LLMRequest r;
        r.systemPrompt = QStringLiteral("You are helpful.");
        for (int m = 0; m < 64; ++m) {
            QString text;
            int i = m;
            while (text.size() < 40000) text += pieces[i++ % 5];
            text = text::graphemePrefix(text, 32000);
            llm::LLMMessage message;
            message.role = m % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
            message.content = text;
            r.messages.push_back(std::move(message));
        }
        return r;
    }();
    return request;
}

void BM_BuildRequest64x32000(benchmark::State &state) {
    const auto &request = bigRequest();
    for (auto _ : state) benchmark::DoNotOptimize(IncludedAIRequestBuilder::build(request, AILimits::defaults()));
}

// The anchor: only the clusters of the same texts, with QTextBoundaryFinder.
void BM_CountClusters64x32000(benchmark::State &state) {
    const auto &request = bigRequest();
    for (auto _ : state) {
        qsizetype total = 0;
        for (const auto &message : request.messages) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, message.content);
            while (finder.toNextBoundary() >= 0) ++total;
        }
        benchmark::DoNotOptimize(total);
    }
}

constexpr int events = 2000;

// 2,000 events of the same delta, then the end marker.
QByteArray replyBody(const QString &content) {
    const std::string quoted = text::Json(content.toStdString()).dump();  // escapes only what JSON must
    QByteArray body;
    for (int i = 0; i < events; ++i)
        body += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" + QByteArray::fromStdString(quoted) + "}}]}\n\n";
    return body + "data: [DONE]\n\n";
}

using bench::scriptCount;
using bench::scriptNames;

// A delta of `clusters` grapheme clusters in one of the scripts of scriptNames.
QString delta(int script, int clusters) {
    QString text;
    while (text::graphemeCount(text) < clusters) text += bench::scriptPiece(script);
    return text::graphemePrefix(text, clusters);
}

// The product's shortcut for ASCII, in its fastest form over the UTF-8 the parser hands out:
// each byte a cluster, a CR LF pair one; nothing when a byte is not ASCII.
std::optional<qint64> asciiClusters(std::string_view utf8) {
    unsigned char high = 0;
    for (const char c : utf8) high |= static_cast<unsigned char>(c);
    if (high & 0x80) return std::nullopt;
    qint64 clusters = qint64(utf8.size());
    for (size_t at = utf8.find('\r'); at != std::string_view::npos; at = utf8.find('\r', at + 1))
        if (at + 1 < utf8.size() && utf8[at + 1] == '\n') --clusters;
    return clusters;
}

struct Tokens final : account::PlusIdTokenProvider {
    QCoro::Task<QString> idToken(bool, std::stop_token) override { co_return QStringLiteral("token"); }
};

// A reply whose events the server writes one at a time, `gap` apart, each delta's text its
// number and then filler: each event's write time is kept, for the time from its bytes arriving
// to its text in the reader's hands.
struct Paced {
    int count = 0;
    std::chrono::microseconds gap{0};
    QString filler;
    std::vector<std::chrono::steady_clock::time_point> written;  // by event, as the server wrote it
};

QByteArray pacedEvent(int number, const QString &filler) {
    const std::string quoted = text::Json((QString::number(number) + QLatin1Char(' ') + filler).toStdString()).dump();
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" + QByteArray::fromStdString(quoted) + "}}]}\n\n";
}

struct Env {
    std::mutex bodyLock;
    QByteArray body = replyBody(QString(100, u'x'));
    std::shared_ptr<Paced> paced;  // when set, every request gets it, afresh
    test::ScriptedServer server;
    std::shared_ptr<network::CurlTransport> http = std::make_shared<network::CurlTransport>();
    std::shared_ptr<PlusAIClient> client;
    // The last chat request the product sent, for the anchors to send as it stands.
    std::optional<test::ReceivedRequest> chatRequest;
    // The reply every later request gets.
    void serve(QByteArray reply) {
        const std::lock_guard lock(bodyLock);
        body = std::move(reply);
        paced.reset();
    }
    void servePaced(std::shared_ptr<Paced> reply) {
        const std::lock_guard lock(bodyLock);
        paced = std::move(reply);
    }
    // The events written as their times come, the first at once, then the end marker.
    static test::Reply pacedReply(const std::shared_ptr<Paced> &p) {
        p->written.assign(size_t(p->count), {});
        auto next = std::make_shared<int>(0);
        const auto start = std::chrono::steady_clock::now();
        return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
            .feed([p, next, start]() -> std::optional<QByteArray> {
                const int k = (*next)++;
                if (k > p->count) return std::nullopt;
                if (k == p->count) return QByteArray("data: [DONE]\n\n");
                std::this_thread::sleep_until(start + k * p->gap);
                p->written[size_t(k)] = std::chrono::steady_clock::now();
                return pacedEvent(k, p->filler);
            })
            .endChunks();
    }
    Env() {
        server.setHandler([this](const test::ReceivedRequest &request) {
            const std::lock_guard lock(bodyLock);
            if (request.method == "POST" && request.target == "/v1/ai/chat" && !request.body.isEmpty()) chatRequest = request;
            if (paced) return pacedReply(paced);
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                    QByteArray::number(body.size()) + "\r\n\r\n";
            return test::Reply().raw(head).raw(body);
        });
        client = std::make_shared<PlusAIClient>(PlusAIClient::Dependencies{
            account::PlusEndpoint(QUrl(server.url(QStringLiteral("/")).chopped(1)), false), std::make_shared<Tokens>(), nullptr,
            std::make_shared<URLSessionStreamingTransport>(30, http), AIRetryPolicy{}, QStringLiteral("mac"),
            [] { return AILimits::defaults(); }, [](double) { return 0.0; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; }});
    }
};

Env &env() {
    static Env e;
    return e;
}

template <class T>
T run(QCoro::Task<T> task) {
    std::optional<T> out;
    auto wrap = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        auto result = co_await std::move(t);
        out.emplace(std::move(result));
    };
    auto w = wrap(std::move(task));
    while (!out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*out);
}

// The deltas' texts go to `deltas` when given, for the check that both sides read the same.
QCoro::Task<qint64> readStream(std::vector<QString> *deltas = nullptr) {
    auto stream = env().client->streamChat(AIChatRequest{{{"user", "Hi"}}, 16, std::nullopt});
    qint64 chars = 0;
    for (;;) {
        auto event = co_await stream.next();
        if (!event) break;
        if (auto *d = std::get_if<AIStreamDelta>(&*event)) {
            chars += d->text.size();
            if (deltas) deltas->push_back(std::move(d->text));
        }
    }
    co_return chars;
}

// The request the product sent, as it sent it (its body and headers, which the server reads
// too); a bare POST before the product has sent one.
network::HttpRequest productsRequest() {
    network::HttpRequest request;
    request.url = QUrl(env().server.url(QStringLiteral("/v1/ai/chat")));
    request.method = "POST";
    const std::lock_guard lock(env().bodyLock);
    if (const auto &sent = env().chatRequest) {
        for (const auto &[name, value] : sent->headers) {
            const QByteArray lower = name.toLower();
            if (lower != "host" && lower != "content-length") request.headers.add(name, value);
        }
        request.body = sent->body;
    }
    return request;
}

QCoro::Task<qint64> readLines() {
    auto body = co_await env().http->bytes(productsRequest());
    qint64 lines = 0;
    for (;;) {
        auto line = co_await body->nextLine();
        if (!line) break;
        ++lines;
    }
    co_return lines;
}

// The same lines in the stream's fastest form: those at hand without a task each, a wait only
// for the next piece.
QCoro::Task<qint64> readLinesAtHand() {
    auto body = co_await env().http->bytes(productsRequest());
    qint64 lines = 0;
    for (;;) {
        while (body->bufferedLineView()) ++lines;
        auto line = co_await body->nextLine();
        if (!line) break;
        ++lines;
    }
    co_return lines;
}

// How the anchor makes each delta's text and counts its clusters: with what a user would pick,
// one QString::fromUtf8 each (fromLatin1 for ASCII) and ICU's character break iterator (one, set
// to each text in turn) or Qt's QTextBoundaryFinder; or with the product's own pieces, cut from
// one slab as the stream cuts its own and counted by text::graphemeCount, printed beside.
enum class AnchorTexts { userPick, qtBoundaries, productPieces };

// ICU's clusters of a text, on one iterator set to each text in turn.
class IcuClusters {
public:
    IcuClusters() {
        UErrorCode status = U_ZERO_ERROR;
        m_iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) m_iterator = nullptr;
    }
    ~IcuClusters() { ubrk_close(m_iterator); }
    IcuClusters(const IcuClusters &) = delete;
    IcuClusters &operator=(const IcuClusters &) = delete;
    qint64 operator()(const QString &text) {
        UErrorCode status = U_ZERO_ERROR;
        ubrk_setText(m_iterator, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
        if (U_FAILURE(status)) return -1;
        qint64 clusters = 0;
        while (ubrk_next(m_iterator) != UBRK_DONE) ++clusters;
        return clusters;
    }

private:
    UBreakIterator *m_iterator = nullptr;
};

// Qt's clusters of a text.
qint64 qtClusters(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 clusters = 0;
    while (finder.toNextBoundary() > 0) ++clusters;
    return clusters;
}

// Each event's payload parsed on demand and every choice's delta.content taken into a QString
// and its clusters counted (a byte a cluster for ASCII, else by the form's counter): the same
// deltas the stream gives, against the same bound.
class ParsedDeltas {
public:
    ParsedDeltas(AnchorTexts texts, std::vector<QString> *deltas) : m_texts(texts), m_deltas(deltas) {}
    qint64 chars() const { return m_chars; }
    void operator()(QByteArrayView line) {
        if (!line.startsWith("data: ")) return;
        line = line.sliced(6);
        if (line == "[DONE]") return;
        m_padded.reserve(size_t(line.size()) + simdjson::SIMDJSON_PADDING);
        m_padded.assign(line.data(), size_t(line.size()));
        simdjson::ondemand::document doc;
        if (m_parser.iterate(m_padded.data(), m_padded.size(), m_padded.capacity()).get(doc)) return;
        simdjson::ondemand::array choices;
        if (doc["choices"].get_array().get(choices)) return;
        for (auto choice : choices) {
            std::string_view content;
            if (choice["delta"]["content"].get_string().get(content)) continue;
            const QByteArrayView bytes(content.data(), qsizetype(content.size()));
            const auto ascii = asciiClusters(content);
            QString text;
            if (m_texts == AnchorTexts::productPieces) {
                text = ascii ? m_slab.fromLatin1(bytes) : m_slab.fromUtf8(bytes);
                m_clusters += ascii ? *ascii : text::graphemeCount(text);
            } else {
                text = ascii ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
                m_clusters += ascii ? *ascii : m_texts == AnchorTexts::userPick ? m_icu(text) : qtClusters(text);
            }
            if (m_clusters > PlusAIClient::maxOutputChars) return;
            m_chars += text.size();
            if (m_deltas) m_deltas->push_back(std::move(text));
        }
    }

private:
    AnchorTexts m_texts;
    std::vector<QString> *m_deltas;
    simdjson::ondemand::parser m_parser;
    text::TextSlab m_slab;
    IcuClusters m_icu;
    std::string m_padded;
    qint64 m_clusters = 0, m_chars = 0;
};

// The lines at hand as above, read through the product's transport, and parsed.
QCoro::Task<qint64> readParsedLinesAtHand(AnchorTexts texts, std::vector<QString> *deltas = nullptr) {
    auto body = co_await env().http->bytes(productsRequest());
    ParsedDeltas take(texts, deltas);
    for (;;) {
        while (auto line = body->bufferedLineView()) take(*line);
        auto line = co_await body->nextLine();
        if (!line) break;
        take(*line);
    }
    co_return take.chars();
}

// The same request read as a user would read it with libcurl itself: one easy handle kept from
// pass to pass (its connection reused, as the product's transport keeps its own), each piece of
// the body split into lines as it comes.
class CurlLines {
public:
    CurlLines() : m_easy(curl_easy_init()) {
        // Its reads as large as the product's transport takes them.
        curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    }
    ~CurlLines() {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_easy);
    }
    CurlLines(const CurlLines &) = delete;
    CurlLines &operator=(const CurlLines &) = delete;

    // Every line of the body to `take`, without its line break; false when the transfer failed.
    bool read(const std::function<void(QByteArrayView)> &take) {
        {
            const std::lock_guard lock(env().bodyLock);
            curl_slist_free_all(m_headers);
            m_headers = nullptr;
            m_body.clear();
            if (const auto &sent = env().chatRequest) {
                for (const auto &[name, value] : sent->headers) {
                    const QByteArray lower = name.toLower();
                    if (lower != "host" && lower != "content-length") m_headers = curl_slist_append(m_headers, (name + ": " + value).constData());
                }
                m_body = sent->body;
            }
        }
        const QByteArray url = env().server.url(QStringLiteral("/v1/ai/chat")).toUtf8();
        curl_easy_setopt(m_easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.constData());
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlLines::write);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        m_take = &take;
        m_pending.resize(0);
        const CURLcode done = curl_easy_perform(m_easy);
        if (!m_pending.isEmpty()) take(m_pending);
        return done == CURLE_OK;
    }

private:
    static size_t write(char *data, size_t, size_t n, void *self) {
        auto *me = static_cast<CurlLines *>(self);
        QByteArrayView piece(data, qsizetype(n));
        for (;;) {
            const qsizetype end = piece.indexOf('\n');
            if (end < 0) {
                me->m_pending.append(piece.data(), piece.size());
                return n;
            }
            QByteArrayView line = piece.first(end);
            if (!me->m_pending.isEmpty()) {
                me->m_pending.append(line.data(), line.size());
                line = me->m_pending;
            }
            if (line.endsWith('\r')) line.chop(1);
            (*me->m_take)(line);
            me->m_pending.resize(0);
            piece = piece.sliced(end + 1);
        }
    }

    CURL *m_easy;
    curl_slist *m_headers = nullptr;
    QByteArray m_body, m_pending;
    const std::function<void(QByteArrayView)> *m_take = nullptr;
};

// The stream's whole work as a user would write it: libcurl's lines, parsed into one QString
// each with ICU's clusters; -1 when the transfer failed.
qint64 readParsedWithCurl(CurlLines &curl, AnchorTexts counter, std::vector<QString> *deltas = nullptr) {
    ParsedDeltas take(counter, deltas);
    if (!curl.read([&](QByteArrayView line) { take(line); })) return -1;
    return take.chars();
}

void BM_ChatStream2000Events(benchmark::State &state) {
    env().serve(replyBody(QString(100, u'x')));
    for (auto _ : state) {
        const qint64 chars = run(readStream());
        if (chars != 200000) state.SkipWithError("the stream did not deliver the whole reply");
    }
    state.SetBytesProcessed(state.iterations() * env().body.size());
}

void BM_NextLineSameBody(benchmark::State &state) {
    env().serve(replyBody(QString(100, u'x')));
    for (auto _ : state) benchmark::DoNotOptimize(run(readLines()));
    state.SetBytesProcessed(state.iterations() * env().body.size());
}

void BM_LinesAtHandSameBody(benchmark::State &state) {
    env().serve(replyBody(QString(100, u'x')));
    for (auto _ : state) benchmark::DoNotOptimize(run(readLinesAtHand()));
    state.SetBytesProcessed(state.iterations() * env().body.size());
}

double timed(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The stream is judged beside the same body read by libcurl itself and parsed into the same
// deltas (one QString each, ICU's clusters: readParsedWithCurl), the stream's whole work as a
// user would write it (goal: 1.2x at the median, 1.5x at the top). Beside it, as figures only:
// libcurl's bare lines and the product's transport's lines at hand, neither of which parses an
// event, so neither judges the stream. Each iteration times each side once, the first moving on.
void BM_ChatStreamBesideLinesAtHand(benchmark::State &state) {
    env().serve(replyBody(QString(100, u'x')));
    CurlLines curl;
    std::vector<double> times[4];  // the stream, libcurl's lines parsed, libcurl's bare lines, the lines at hand
    int turn = 0;
    for (auto _ : state) {
        qint64 chars = 0, parsed = 0, lines = 0;
        const std::function<void()> sides[] = {
            [&] { times[0].push_back(timed([&] { chars = run(readStream()); })); },
            [&] { times[1].push_back(timed([&] { parsed = readParsedWithCurl(curl, AnchorTexts::userPick); })); },
            [&] { times[2].push_back(timed([&] { curl.read([&](QByteArrayView) { ++lines; }); })); },
            [&] { times[3].push_back(timed([&] { benchmark::DoNotOptimize(run(readLinesAtHand())); })); },
        };
        for (int k = 0; k < 4; ++k) sides[(turn + k) % 4]();
        ++turn;
        if (chars != 200000) return state.SkipWithError("the stream did not deliver the whole reply");
        if (parsed != 200000) return state.SkipWithError("libcurl's parsed lines did not deliver the whole reply");
        if (lines < 2 * events) return state.SkipWithError("libcurl did not read every line");
        state.SetIterationTime(times[0].back());
    }
    bench::report(state, "chat stream of 2,000 events (goal 1.2x median, 1.5x top)", "streamChat", times[0],
                  "libcurl's lines parsed, one QString each and ICU", times[1]);
    bench::report(state, "chat stream of 2,000 events, a figure: beside libcurl's bare lines, which parse nothing", "streamChat",
                  times[0], "libcurl's lines", times[2], "lines_");
    bench::report(state, "chat stream of 2,000 events, a figure: beside the product's transport", "streamChat", times[0],
                  "lines at hand", times[3], "transport_");
}

// The time from an event's bytes arriving to its text in the reader's hands: the server writes
// 200 events 2 ms apart, and each delta's text is stamped as the stream hands it over, beside
// the same events read by libcurl itself and parsed into one QString each (simdjson on demand),
// stamped as each is made; the write's own time is where each clock starts. Per pass, the
// median and the 99th percentile of the events' times; the medians of the passes reported.
// Arguments: the clusters of each delta's filler (ASCII).
class LatencyLog {
public:
    explicit LatencyLog(const std::shared_ptr<Paced> &paced) : m_paced(paced) { m_shown.assign(size_t(paced->count), {}); }
    // A delta's text, as the reader has it now.
    void shown(const QString &text) {
        const int number = text.section(QLatin1Char(' '), 0, 0).toInt();
        if (number >= 0 && size_t(number) < m_shown.size()) m_shown[size_t(number)] = std::chrono::steady_clock::now();
    }
    // The median and the 99th percentile, in seconds; nothing when an event was not shown.
    std::optional<std::pair<double, double>> times() const {
        std::vector<double> waits;
        for (size_t k = 0; k < m_shown.size(); ++k) {
            if (m_shown[k] == std::chrono::steady_clock::time_point{}) return std::nullopt;
            waits.push_back(std::chrono::duration<double>(m_shown[k] - m_paced->written[k]).count());
        }
        std::sort(waits.begin(), waits.end());
        return std::pair(bench::median(waits), waits[std::min(waits.size() - 1, waits.size() * 99 / 100)]);
    }

private:
    std::shared_ptr<Paced> m_paced;
    std::vector<std::chrono::steady_clock::time_point> m_shown;
};

QCoro::Task<bool> streamShown(LatencyLog &log) {
    auto stream = env().client->streamChat(AIChatRequest{{{"user", "Hi"}}, 16, std::nullopt});
    for (;;) {
        auto event = co_await stream.next();
        if (!event) break;
        if (auto *d = std::get_if<AIStreamDelta>(&*event)) log.shown(d->text);
    }
    co_return true;
}

void BM_ChatDeltaLatency(benchmark::State &state) {
    auto paced = std::make_shared<Paced>(Paced{200, std::chrono::microseconds(2000), QString(int(state.range(0)), u'x'), {}});
    env().servePaced(paced);
    CurlLines curl;
    std::vector<double> ours, theirs, oursTop, theirsTop;
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            LatencyLog log(paced);
            if ((turn + k) % 2 == 0) {
                run(streamShown(log));
            } else {
                std::vector<QString> deltas;
                ParsedDeltas take(AnchorTexts::userPick, &deltas);
                curl.read([&](QByteArrayView line) {
                    const size_t before = deltas.size();
                    take(line);
                    for (size_t i = before; i < deltas.size(); ++i) log.shown(deltas[i]);
                });
            }
            const auto t = log.times();
            if (!t) {
                env().serve(replyBody(QString(100, u'x')));
                return state.SkipWithError("an event's text never reached its reader");
            }
            ((turn + k) % 2 == 0 ? ours : theirs).push_back(t->first);
            ((turn + k) % 2 == 0 ? oursTop : theirsTop).push_back(t->second);
        }
        ++turn;
        state.SetIterationTime(ours.back());
    }
    env().serve(replyBody(QString(100, u'x')));
    const std::string what = "from an event's bytes to its text, " + std::to_string(state.range(0)) + " ASCII clusters a delta";
    bench::report(state, (what + ", median of each pass").c_str(), "streamChat", ours, "libcurl's lines parsed, one QString each",
                  theirs);
    bench::report(state, (what + ", 99th percentile of each pass").c_str(), "streamChat", oursTop,
                  "libcurl's lines parsed, one QString each", theirsTop, "p99_");
}

// Each iteration times three passes of each side in turn (ours, then the anchor's forms; which
// goes first rotating), so a passing load falls on all. The anchor is the form a user would pick:
// libcurl's lines, one QString each, and ICU's or Qt's clusters, whichever is the faster over the
// row (both printed). Beside it, the same lines read through the product's transport with ICU's
// clusters, and with the product's own slab and grapheme count. Two lines for the anchor: every
// pass paired with the one beside it, and each side's middle pass of the three paired, where one
// pass that a preemption lands on is outvoted. Arguments: the script (an index into scriptNames)
// and the clusters of each delta.
void BM_ChatStreamBesideParsedLinesAtHand(benchmark::State &state) {
    const int script = int(state.range(0));
    const QString content = delta(script, int(state.range(1)));
    const qint64 expected = qint64(events) * content.size();
    env().serve(replyBody(content));
    CurlLines curl;
    // 0 the stream; 1 and 2 libcurl's lines with ICU's and with Qt's clusters; 3 and 4 the
    // product's transport's lines with ICU's clusters and with the product's pieces.
    constexpr int sideCount = 5;
    const auto once = [&](int side, std::vector<QString> *deltas) -> qint64 {
        switch (side) {
            case 0: return run(readStream(deltas));
            case 1: return readParsedWithCurl(curl, AnchorTexts::userPick, deltas);
            case 2: return readParsedWithCurl(curl, AnchorTexts::qtBoundaries, deltas);
            case 3: return run(readParsedLinesAtHand(AnchorTexts::userPick, deltas));
            default: return run(readParsedLinesAtHand(AnchorTexts::productPieces, deltas));
        }
    };
    if (IcuClusters icu; icu(content) != text::graphemeCount(content)) return state.SkipWithError("ICU counts other clusters");
    // Qt's tables are older than ICU's for some scripts: where it counts other clusters it is not
    // the same work, and the row's anchor counts with ICU alone.
    const bool qtCounts = qtClusters(content) == text::graphemeCount(content);
    std::vector<QString> read[sideCount];
    for (int side = 0; side < sideCount; ++side)
        if (side != 2 || qtCounts) once(side, &read[side]);
    for (int side = 1; side < sideCount; ++side)
        if (read[0].size() != size_t(events) || ((side != 2 || qtCounts) && read[side] != read[0]))
            return state.SkipWithError("the sides read different deltas");
    static const bool shown = [] {
        std::printf("simdjson kernel: %s (%s); %s\n", simdjson::get_active_implementation()->name().c_str(),
                    simdjson::get_active_implementation()->description().c_str(), curl_version());
        return true;
    }();
    (void)shown;
    std::vector<double> passes[sideCount], middles[sideCount];
    int turn = 0;
    for (auto _ : state) {
        qint64 chars[sideCount] = {};
        std::vector<double> mine[sideCount];
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < sideCount; ++k) {
                const int side = (turn + k) % sideCount;
                if (side == 2 && !qtCounts) chars[side] = expected;
                else mine[side].push_back(timed([&] { chars[side] = once(side, nullptr); }));
            }
            ++turn;
            for (const qint64 c : chars)
                if (c != expected) return state.SkipWithError("a side did not deliver the whole reply");
        }
        for (int side = 0; side < sideCount; ++side) {
            if (mine[side].empty()) continue;
            passes[side].insert(passes[side].end(), mine[side].begin(), mine[side].end());
            middles[side].push_back(bench::median(mine[side]));
        }
        state.SetIterationTime(middles[0].back());
    }
    state.SetLabel(std::string(scriptNames[script]) + ", " + std::to_string(state.range(1)) + " clusters a delta");
    const std::string what = "chat stream of 2,000 " + std::string(scriptNames[script]) + " deltas of " +
                             std::to_string(state.range(1)) + " clusters (goal 1.2x median, 1.5x top)";
    const int anchor = !qtCounts || bench::median(middles[1]) <= bench::median(middles[2]) ? 1 : 2;
    const char *const names[] = {"", "libcurl's lines parsed, one QString each and ICU", "libcurl's lines parsed, one QString each and Qt's clusters"};
    bench::report(state, (what + ", each pass").c_str(), "streamChat", passes[0], names[anchor], passes[anchor]);
    bench::report(state, (what + ", middle of three").c_str(), "streamChat", middles[0], names[anchor], middles[anchor], "middle_");
    if (qtCounts)
        bench::report(state, (what + ", middle of three, beside the slower counter").c_str(), "streamChat", middles[0], names[3 - anchor],
                      middles[3 - anchor], "counter_middle_");
    else
        std::printf("%s: Qt's QTextBoundaryFinder counts other clusters here, so the anchor counts with ICU alone\n", what.c_str());
    bench::report(state, (what + ", middle of three, beside the product's transport").c_str(), "streamChat", middles[0],
                  "the product's transport's lines parsed, one QString each and ICU", middles[3], "transport_middle_");
    bench::report(state, (what + ", middle of three, beside the product's transport and pieces").c_str(), "streamChat", middles[0],
                  "the product's transport's lines parsed, its slab and grapheme count", middles[4], "pieces_middle_");
}

}  // namespace

BENCHMARK(BM_ChatStreamBesideParsedLinesAtHand)
    ->ArgsProduct({benchmark::CreateDenseRange(0, scriptCount - 1, 1), {4, 100}})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStreamBesideLinesAtHand)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatDeltaLatency)->Arg(4)->Arg(100)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildRequest64x32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountClusters64x32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStream2000Events)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextLineSameBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesAtHandSameBody)->Unit(benchmark::kMillisecond);
