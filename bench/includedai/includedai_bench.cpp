// The included provider's two hot paths beside their anchors, each pair in the same run:
// trimming a full request beside counting the same texts' grapheme clusters alone, and the chat
// stream beside HttpBodyStream::nextLine reading the same body from the same loopback server
// for the same request the stream sent (and beside the lines at hand read without a task each,
// the line reading's fastest form). BM_ChatStreamBesideLinesAtHand interleaves the chat stream
// with that fastest form and prints both and their ratio. BM_ChatStreamBesideParsedLinesAtHand
// does the same beside those lines also parsed by simdjson's on-demand parser into the same
// deltas, each taken into a QString of its own (QString::fromUtf8) and its clusters counted by
// its length when it is ASCII and otherwise by ICU's character break iterator, the stream's whole
// work as a user would write it, with none of the product's code (goal: at most 1.2 at the median
// and 1.5 at the top), for deltas of 4 and of 100 clusters in each script of scriptNames; the same
// with the product's own slab and grapheme count is printed beside. It prints the simdjson kernel
// that ran.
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

#include <unicode/ubrk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

struct Env {
    std::mutex bodyLock;
    QByteArray body = replyBody(QString(100, u'x'));
    test::ScriptedServer server;
    std::shared_ptr<network::CurlTransport> http = std::make_shared<network::CurlTransport>();
    std::shared_ptr<PlusAIClient> client;
    // The last chat request the product sent, for the anchors to send as it stands.
    std::optional<test::ReceivedRequest> chatRequest;
    // The reply every later request gets.
    void serve(QByteArray reply) {
        const std::lock_guard lock(bodyLock);
        body = std::move(reply);
    }
    Env() {
        server.setHandler([this](const test::ReceivedRequest &request) {
            const std::lock_guard lock(bodyLock);
            if (request.method == "POST" && request.target == "/v1/ai/chat" && !request.body.isEmpty()) chatRequest = request;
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
// to each text in turn); or with the product's own pieces, cut from one slab as the stream cuts
// its own and counted by text::graphemeCount, printed beside.
enum class AnchorTexts { userPick, productPieces };
const char *const anchorTextsNames[] = {"one QString each and ICU", "the product's slab and grapheme count"};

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

// The lines at hand as above, each event's payload parsed on demand and every choice's
// delta.content taken into a QString and its clusters counted (a byte a cluster for ASCII, else
// by the form's counter): the same deltas the stream gives, against the same bound.
QCoro::Task<qint64> readParsedLinesAtHand(AnchorTexts texts, std::vector<QString> *deltas = nullptr) {
    auto body = co_await env().http->bytes(productsRequest());
    qint64 clusterCount = 0;
    simdjson::ondemand::parser parser;
    text::TextSlab slab;
    IcuClusters icu;
    std::string padded;
    qint64 chars = 0;
    const auto take = [&](QByteArrayView line) {
        if (!line.startsWith("data: ")) return;
        line = line.sliced(6);
        if (line == "[DONE]") return;
        padded.reserve(size_t(line.size()) + simdjson::SIMDJSON_PADDING);
        padded.assign(line.data(), size_t(line.size()));
        simdjson::ondemand::document doc;
        if (parser.iterate(padded.data(), padded.size(), padded.capacity()).get(doc)) return;
        simdjson::ondemand::array choices;
        if (doc["choices"].get_array().get(choices)) return;
        for (auto choice : choices) {
            std::string_view content;
            if (choice["delta"]["content"].get_string().get(content)) continue;
            const QByteArrayView bytes(content.data(), qsizetype(content.size()));
            const auto ascii = asciiClusters(content);
            QString text;
            if (texts == AnchorTexts::productPieces) {
                text = ascii ? slab.fromLatin1(bytes) : slab.fromUtf8(bytes);
                clusterCount += ascii ? *ascii : text::graphemeCount(text);
            } else {
                text = ascii ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
                clusterCount += ascii ? *ascii : icu(text);
            }
            if (clusterCount > PlusAIClient::maxOutputChars) return;
            chars += text.size();
            if (deltas) deltas->push_back(std::move(text));
        }
    };
    for (;;) {
        while (auto line = body->bufferedLineView()) take(*line);
        auto line = co_await body->nextLine();
        if (!line) break;
        take(*line);
    }
    co_return chars;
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

void BM_ChatStreamBesideLinesAtHand(benchmark::State &state) {
    env().serve(replyBody(QString(100, u'x')));
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        qint64 chars = 0;
        ours.push_back(timed([&] { chars = run(readStream()); }));
        if (chars != 200000) return state.SkipWithError("the stream did not deliver the whole reply");
        theirs.push_back(timed([&] { benchmark::DoNotOptimize(run(readLinesAtHand())); }));
        state.SetIterationTime(ours.back());
    }
    bench::report(state, "chat stream of 2,000 events (goal 1.5x)", "streamChat", ours, "lines at hand", theirs);
}

// Each iteration times three passes of each side in turn (ours, then the anchor's two forms; which
// goes first rotating), so a passing load falls on all. The anchor is the form a user would pick
// (one QString each and ICU); the form made of the product's own pieces is printed beside. Two
// lines each: every pass paired with the one beside it, and each side's middle pass of the three
// paired, where one pass that a preemption lands on is outvoted. Arguments: the script (an index
// into scriptNames) and the clusters of each delta.
void BM_ChatStreamBesideParsedLinesAtHand(benchmark::State &state) {
    const int script = int(state.range(0));
    const QString content = delta(script, int(state.range(1)));
    const qint64 expected = qint64(events) * content.size();
    env().serve(replyBody(content));
    std::vector<QString> streamed, parsed, parsedEach;
    run(readStream(&streamed));
    run(readParsedLinesAtHand(AnchorTexts::userPick, &parsed));
    run(readParsedLinesAtHand(AnchorTexts::productPieces, &parsedEach));
    if (streamed.size() != size_t(events) || streamed != parsed || streamed != parsedEach)
        return state.SkipWithError("the sides read different deltas");
    if (IcuClusters icu; icu(content) != text::graphemeCount(content)) return state.SkipWithError("ICU counts other clusters");
    static const bool shown = [] {
        std::printf("simdjson kernel: %s (%s)\n", simdjson::get_active_implementation()->name().c_str(),
                    simdjson::get_active_implementation()->description().c_str());
        return true;
    }();
    (void)shown;
    // Index 0 is the stream, 1 and 2 the anchor's forms.
    std::vector<double> passes[3], middles[3];
    int turn = 0;
    for (auto _ : state) {
        qint64 chars[3] = {};
        std::vector<double> mine[3];
        const auto pass = [&](int side) {
            mine[side].push_back(timed([&] {
                chars[side] = side == 0 ? run(readStream())
                                        : run(readParsedLinesAtHand(side == 1 ? AnchorTexts::userPick : AnchorTexts::productPieces));
            }));
        };
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < 3; ++k) pass((turn + k) % 3);
            ++turn;
            if (chars[0] != expected || chars[1] != expected || chars[2] != expected)
                return state.SkipWithError("a side did not deliver the whole reply");
        }
        for (int side = 0; side < 3; ++side) {
            passes[side].insert(passes[side].end(), mine[side].begin(), mine[side].end());
            middles[side].push_back(bench::median(mine[side]));
        }
        state.SetIterationTime(middles[0].back());
    }
    state.SetLabel(std::string(scriptNames[script]) + ", " + std::to_string(state.range(1)) + " clusters a delta");
    const std::string what = "chat stream of 2,000 " + std::string(scriptNames[script]) + " deltas of " +
                             std::to_string(state.range(1)) + " clusters (goal 1.2x median, 1.5x top)";
    std::printf("%s: anchor's texts %s (middle %.2f ms) beside %s (%.2f ms)\n", what.c_str(), anchorTextsNames[0],
                bench::median(middles[1]) * 1e3, anchorTextsNames[1], bench::median(middles[2]) * 1e3);
    bench::report(state, (what + ", each pass").c_str(), "streamChat", passes[0], "parsed lines at hand", passes[1]);
    bench::report(state, (what + ", middle of three").c_str(), "streamChat", middles[0], "parsed lines at hand", middles[1], "middle_");
    bench::report(state, (what + ", middle of three, beside the product's pieces").c_str(), "streamChat", middles[0],
                  "parsed lines at hand, slab and grapheme count", middles[2], "pieces_middle_");
}

}  // namespace

BENCHMARK(BM_ChatStreamBesideParsedLinesAtHand)
    ->ArgsProduct({benchmark::CreateDenseRange(0, scriptCount - 1, 1), {4, 100}})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStreamBesideLinesAtHand)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRequest64x32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountClusters64x32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStream2000Events)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextLineSameBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesAtHandSameBody)->Unit(benchmark::kMillisecond);
