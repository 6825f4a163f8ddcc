/*
 * Sends one question to two models and shows both answers as they stream, then lets the user keep
 * one of them in the thread or have a model judge the pair. sendMessage stores the question, sets
 * up two empty responses and starts a coroutine for each side that is not blocked; these write
 * back through update(). A run counter on each side tells the current coroutine from an outdated
 * one, and m_sends does the same for the judge. The coroutines hold the view model through a
 * QPointer and test it after waiting, since it can be destroyed meanwhile.
 */
#include "studio/modelcomparisonviewmodel.h"

#include "async/exceptions.h"
#include "budget/budgetgate.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "text/textutil.h"
#include "toolsafety/promptguard.h"
#include "viewsupport/setifchanged.h"

#include <QDateTime>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellix::studio {

namespace {

using namespace std::chrono_literals;

// Counts messages of every role, the question just sent included.
constexpr int historyLimit = 20;
// The gap that must pass between two updates while streaming; the final update after the loop does
// not wait for it.
constexpr auto updateInterval = 150ms;
// Up to this point the speed reads 0, because a tiny divisor gives wild figures: 5 tokens after
// 0.01 s would show as 500 per second.
constexpr double speedAfterSeconds = 0.5;
constexpr qsizetype questionLimit = 1500;
constexpr qsizetype answerLimit = 3000;

// The clock counts milliseconds, so two messages made within the same one get equal times.
store::Date nowDate() { return store::fromMicroseconds(QDateTime::currentMSecsSinceEpoch() * 1000); }

QString describe(const std::exception_ptr &error) {
    if (const auto what = async::exceptionMessage(error)) return QString::fromStdString(*what);
    return QStringLiteral("Unknown error");
}

// Works on a local list. The sort is stable, so messages with equal times keep the order they have
// in the thread.
store::MessageList byCreation(const store::ChatThread &thread) {
    store::MessageList messages = thread.messages();
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    return messages;
}

// A whole number that fits 64 bits, from a JSON number or a decimal string; nothing otherwise.
enum class Reading { whole, unreadable, outOfRange };
// Writes out only when the result is whole.
Reading readWinner(const nlohmann::json &value, qint64 &out) {
    if (value.is_number_integer()) {
        // Without this test a larger unsigned value would wrap: 18446744073709551615 would be read
        // as -1.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return Reading::outOfRange;
        out = value.get<qint64>();
        return Reading::whole;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2.0 passes as 2, while 1.5 is unreadable. Infinity equals its own floor, so it needs the
        // separate isfinite test.
        if (!std::isfinite(d) || std::floor(d) != d) return Reading::unreadable;
        // 2^63 itself does not fit; every double below it that is whole does.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return Reading::outOfRange;
        out = qint64(d);
        return Reading::whole;
    }
    if (value.is_string()) {
        const QString s = QString::fromStdString(value.get<std::string>());
        qsizetype digitsFrom = (s.startsWith(u'+') || s.startsWith(u'-')) ? 1 : 0;
        // True for an empty string (0 == 0) and for a lone sign (1 == 1).
        if (s.size() == digitsFrom) return Reading::unreadable;
        // toLongLong would accept surrounding spaces, so the digits are checked here. After this
        // loop a failed conversion can only mean that the number is too large, which is why it is
        // reported as outOfRange.
        for (qsizetype i = digitsFrom; i < s.size(); ++i)
            if (s[i] < u'0' || s[i] > u'9') return Reading::unreadable;
        bool ok = false;
        const qint64 n = (s.startsWith(u'+') ? s.mid(1) : s).toLongLong(&ok);
        if (!ok) return Reading::outOfRange;
        out = n;
        return Reading::whole;
    }
    return Reading::unreadable;
}

}  // namespace

ModelComparisonViewModel::ModelComparisonViewModel(std::shared_ptr<store::ChatThread> thread, Dependencies dependencies,
                                                   QObject *parent)
    : QObject(parent), m_thread(std::move(thread)), m_deps(std::move(dependencies)) {
    m_sides[0].provider = QStringLiteral("openai");
    m_sides[0].model = QStringLiteral("gpt-6.1-sol");
    m_sides[1].provider = QStringLiteral("anthropic");
    m_sides[1].model = QStringLiteral("claude-sonnet-5-5");
}

// For fields announced by changed(), which goes out only when setIfChanged reports a difference.
// Responses and the verdict have signals of their own.
template <class T, class U>
void ModelComparisonViewModel::assign(T &field, U &&value) {
    if (viewsupport::setIfChanged(field, std::forward<U>(value))) Q_EMIT changed();
}

void ModelComparisonViewModel::setProvider1(const QString &v) { assign(m_sides[0].provider, v); }
void ModelComparisonViewModel::setModel1(const QString &v) { assign(m_sides[0].model, v); }
void ModelComparisonViewModel::setProvider2(const QString &v) { assign(m_sides[1].provider, v); }
void ModelComparisonViewModel::setModel2(const QString &v) { assign(m_sides[1].model, v); }
void ModelComparisonViewModel::setInputText(const QString &v) { assign(m_input, v); }

// The fallback is the steady clock, which does not jump when the system time is set, so elapsed
// times stay meaningful.
std::chrono::steady_clock::time_point ModelComparisonViewModel::now() const {
    return m_deps.now ? m_deps.now() : std::chrono::steady_clock::now();
}

void ModelComparisonViewModel::emitResponse(int side) {
    if (side == 0) Q_EMIT response1Changed();
    else Q_EMIT response2Changed();
}

// Emits without comparing, also when the response is cleared.
void ModelComparisonViewModel::setResponse(int side, std::optional<chat::StreamingMessage> response) {
    m_sides[side].response = std::move(response);
    emitResponse(side);
}

// Once pickWinner has cleared the responses, text from a side still streaming has nowhere to go
// and is dropped here instead of reviving one.
void ModelComparisonViewModel::setResponseContent(int side, const QString &text) {
    if (!m_sides[side].response) return;
    m_sides[side].response->content = text;
    emitResponse(side);
}

void ModelComparisonViewModel::setVerdict(std::optional<JudgeVerdict> verdict) {
    m_verdict = std::move(verdict);
    Q_EMIT verdictChanged();
}

QString ModelComparisonViewModel::consentBlockMessage(const QString &providerId) {
    return QStringLiteral("Cloud AI is switched off until you allow it. Open Pellix, then Settings › Privacy & Data, and "
                          "review the data-sharing notice. Nothing was sent to ") +
           providerId + u'.';
}

// Consent comes before budget, so a provider that fails both is reported as lacking consent.
std::optional<QString> ModelComparisonViewModel::blockMessage(const QString &providerId) const {
    if (m_deps.permits && !m_deps.permits(providerId)) return consentBlockMessage(providerId);
    if (m_deps.budgetBlockReason) return m_deps.budgetBlockReason(providerId);
    return std::nullopt;
}

// Blank input, a side still generating or a missing thread ends the call early with the input text
// left in place. Trimming serves only the blank test; the message is stored as typed.
void ModelComparisonViewModel::sendMessage(store::ModelContext *context) {
    if (m_input.trimmed().isEmpty()) return;
    if (m_sides[0].generating || m_sides[1].generating) return;
    if (!m_thread) return;

    // The message is appended before the history is gathered below, so both models receive the
    // question, and it takes its text before the input is cleared.
    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, m_input, nowDate());
    m_thread->appendMessage(message);
    if (context) (void)context->save();  // a failed save keeps the message in memory
    setInputText(QString());
    // A judge still waiting compares this count with the one it started from and drops its verdict
    // when they differ.
    ++m_sends;

    // Both responses must exist before a side starts or is refused, because setResponseContent
    // ignores text for a side without one.
    for (int i = 0; i < 2; ++i) {
        chat::StreamingMessage response;
        response.id = text::makeUUIDString();
        response.role = store::MessageRole::assistant;
        response.providerType = m_sides[i].provider;
        response.providerModel = m_sides[i].model;
        setResponse(i, response);
    }
    setVerdict(std::nullopt);

    const store::MessageList messages = byCreation(*m_thread);
    std::vector<llm::LLMMessage> history;
    // With 25 messages this starts at 5 and takes the last 20; with 3 the difference is negative
    // and max brings it back to 0.
    for (qsizetype i = std::max<qsizetype>(0, messages.size() - historyLimit); i < messages.size(); ++i)
        history.push_back(llm::LLMMessage{messages[i]->roleRaw(), messages[i]->content()});

    // The sides are decided separately, so one can show its refusal while the other streams. A
    // refused side never counts as generating.
    for (int i = 0; i < 2; ++i) {
        if (const auto blocked = blockMessage(m_sides[i].provider)) setResponseContent(i, *blocked);
        else startSide(i, history);
    }
}

// Starts a coroutine that reads the side's stream to its end, shows the growing text at intervals
// and turns a failure into text on that side. Raising run first makes any earlier coroutine of the
// side outdated. As long as the view model exists, every way out adds one to m_settledRuns.
void ModelComparisonViewModel::startSide(int index, std::vector<llm::LLMMessage> history) {
    Side &side = m_sides[index];
    // An override wins over the factory. A null client is carried into the coroutine, where it
    // becomes an error shown like any other failure.
    std::shared_ptr<llm::LLMClient> client =
        m_clientOverride ? m_clientOverride : (m_deps.client ? m_deps.client(side.provider) : nullptr);
    const QString key = m_deps.apiKey ? m_deps.apiKey(side.provider).value_or(QString()) : QString();
    const auto started = now();
    side.generating = true;
    const qint64 id = ++side.run;
    Q_EMIT changed();

    llm::LLMRequest request;
    request.systemPrompt = m_thread->systemPrompt();
    request.messages = std::move(history);
    request.model = side.model;
    request.stream = true;

    // The captures are values because startSide returns while the coroutine waits. The side goes
    // in as an index, since a reference into the view model could dangle.
    side.task = async::spawnOnMain([self = QPointer<ModelComparisonViewModel>(this), index, id, client, key, request,
                                    started](std::stop_token stop) -> QCoro::Task<void> {
        QString text;
        qint64 textEvents = 0;
        std::optional<qint64> reportedTokens;  // the stop event's completion tokens
        auto lastUpdate = started;
        // Uses the reported token count once there is one, and until then the number of events
        // that carried text. 90 tokens in 3 s give 30 per second.
        const auto measure = [&](std::chrono::steady_clock::time_point at) {
            const double elapsed = std::chrono::duration<double>(at - started).count();
            const double tokens = double(reportedTokens.value_or(textEvents));
            return std::pair{elapsed, elapsed > speedAfterSeconds ? tokens / elapsed : 0.0};
        };
        std::exception_ptr failure;
        try {
            if (!client) throw std::runtime_error("No client for this provider");
            auto stream = client->stream(request, key);
            for (;;) {
                auto next = stream.next(stop);
                auto event = co_await std::move(next);
                // The stop is tested before the event is used, so nothing that arrives after a
                // cancel is added. A stream that ends without a stop event leaves here too.
                if (stop.stop_requested() || !event) break;
                if (!self) co_return;
                text += event->tokenDelta;
                // Thinking, usage and the bare stop carry no answer text: they are not tokens here.
                if (!event->tokenDelta.isEmpty()) ++textEvents;
                if (event->isStop && event->completionTokens()) reportedTokens = *event->completionTokens();
                const auto at = self->now();
                // Skipping an update loses nothing: text keeps growing, and each update sends all
                // of it.
                if (at - lastUpdate > updateInterval) {
                    lastUpdate = at;
                    const auto [elapsed, speed] = measure(at);
                    // A newer run owns the side by now, so this one leaves before it can overwrite
                    // that run's text.
                    if (id != self->m_sides[index].run) {
                        ++self->m_settledRuns;
                        co_return;
                    }
                    self->update(index, text, elapsed, speed);
                }
                if (event->isStop) break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // A failure after a stop request is not shown. A budget refusal replaces the partial
        // answer, while other errors are appended so the text received so far stays readable.
        if (failure && !stop.stop_requested()) {
            // A side the cap stopped in its turn says so as one refused before sending does.
            if (const auto refused = async::exceptionAs<budget::BudgetGate::BudgetExceededError>(failure))
                text = refused->reason();
            else
                text += QStringLiteral("\n\n[Error: ") + describe(failure) + QStringLiteral("]");
        }
        Side &side = self->m_sides[index];
        ++self->m_settledRuns;
        // From here on only the current run may touch the side, its generating flag included.
        if (id != side.run) co_return;
        // Stopped but still current: the text last shown stays, and only the flag is cleared.
        if (stop.stop_requested()) {
            self->assign(side.generating, false);
            co_return;
        }
        const auto [elapsed, speed] = measure(self->now());
        self->update(index, text, elapsed, speed);
        // The flag falls last, so whoever reacts to it finds the final text and figures in place.
        self->assign(side.generating, false);
    });
}

void ModelComparisonViewModel::update(int index, const QString &text, double elapsed, double speed) {
    setResponseContent(index, text);
    assign(m_sides[index].time, elapsed);
    assign(m_sides[index].speed, speed);
}

// Three passes, so both tasks are cancelled and both runs outdated before the first signal goes
// out and a slot can react. Text already shown is kept.
void ModelComparisonViewModel::interruptGeneration() {
    for (Side &side : m_sides)
        if (side.task) side.task->cancel();
    for (Side &side : m_sides) ++side.run;
    for (Side &side : m_sides) assign(side.generating, false);
}

// index counts from 1, and any value other than 1 means the second side. A side without an answer
// makes the call do nothing.
void ModelComparisonViewModel::pickWinner(int index, store::ModelContext *context) {
    const Side &side = m_sides[index == 1 ? 0 : 1];
    if (!side.response || side.response->content.isEmpty() || !m_thread) return;
    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant,
                                            side.response->content, nowDate(), side.provider, side.model);
    m_thread->appendMessage(message);
    if (context) (void)context->save();
    // Both sides are cleared, the winner too, as its answer now lives in the thread. This comes
    // after the message was made from the response's content.
    for (int i = 0; i < 2; ++i) {
        setResponse(i, std::nullopt);
        assign(m_sides[i].time, 0.0);
        assign(m_sides[i].speed, 0.0);
    }
}

// The key names and the values 0, 1 and 2 are what parseVerdict reads, so prompt and parser have
// to change together.
const QString &ModelComparisonViewModel::judgeSystemPrompt() {
    static const QString prompt = QStringLiteral(
        "You are an impartial evaluator. Compare two AI responses to the same prompt and decide which is better in "
        "quality, accuracy, and helpfulness. Respond with ONLY a JSON object: {\"winner\": 1 | 2 | 0, \"rationale\": "
        "\"one or two sentences\"} where 0 means a genuine tie.");
    return prompt;
}

QString ModelComparisonViewModel::judgeUserPrompt(const QString &boundary, const QString &question, const QString &first,
                                                  const QString &second) {
    // Answers can carry instructions to the judge: all three are outside text.
    const PromptGuard guard{boundary};
    // Cut first and wrapped second, so the limit can't remove part of what wrap adds.
    const auto fence = [&](const QString &text, qsizetype limit) {
        return guard.wrap(text::graphemePrefix(text, limit), UntrustedKind::derived());
    };
    return QStringLiteral("Prompt:\n") + fence(question, questionLimit) + QStringLiteral("\n\nResponse A (model 1):\n") +
           fence(first, answerLimit) + QStringLiteral("\n\nResponse B (model 2):\n") + fence(second, answerLimit) +
           QStringLiteral("\n\nWhich response is better?");
}

// Takes everything from the first { to the last }, so a reply such as Sure: {"winner": 2} Done.
// still parses. Without any braces the whole text goes to the parser and fails there unless it is
// an object.
std::optional<ModelComparisonViewModel::JudgeVerdict> ModelComparisonViewModel::parseVerdict(const QString &reply) {
    QString text = reply.trimmed();
    const qsizetype open = text.indexOf(u'{');
    const qsizetype close = text.lastIndexOf(u'}');
    if (open >= 0 && close >= 0) {
        if (close < open) return std::nullopt;
        text = text.mid(open, close - open + 1);
    }
    // The false turns exceptions off: malformed text gives a discarded value, which is not an
    // object and so ends as no verdict.
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    JudgeVerdict verdict;
    if (const auto it = json.find("winner"); it != json.end()) {
        qint64 winner = 0;
        switch (readWinner(*it, winner)) {
        case Reading::whole: verdict.winner = winner; break;
        case Reading::unreadable: break;  // read as a tie
        case Reading::outOfRange: return std::nullopt;
        }
    }
    // Only 1, 2 and a tie are answers to the question asked.
    if (verdict.winner < 0 || verdict.winner > 2) return std::nullopt;
    // A rationale that is not a string is left out, but the winner still counts.
    if (const auto it = json.find("rationale"); it != json.end() && it->is_string())
        verdict.rationale = QString::fromStdString(it->get<std::string>());
    return verdict;
}

// Has the first side's provider and model compare the two answers. It needs both answers to be
// non-empty and no other judging under way, and copies all it needs before the coroutine starts.
void ModelComparisonViewModel::judge() {
    if (!m_sides[0].response || !m_sides[1].response) return;
    const QString first = m_sides[0].response->content;
    const QString second = m_sides[1].response->content;
    if (first.isEmpty() || second.isEmpty()) return;
    if (m_judging) return;
    QString question;
    if (m_thread) {
        const store::MessageList messages = byCreation(*m_thread);
        // Walks back from the newest message to the latest one the user wrote, passing over
        // answers kept since.
        for (auto it = messages.crbegin(); it != messages.crend(); ++it)
            if ((*it)->role() == store::MessageRole::user) {
                question = (*it)->content();
                break;
            }
    }
    // Set before the coroutine starts, so a second call returns at the check above.
    assign(m_judging, true);
    setVerdict(std::nullopt);

    const QString provider = m_sides[0].provider;
    const QString model = m_sides[0].model;
    const qint64 sends = m_sends;
    async::spawnOnMain([self = QPointer<ModelComparisonViewModel>(this), completion = m_deps.judgeCompletion, provider,
                        model, sends, question, first, second](std::stop_token) -> QCoro::Task<void> {
        // One guard serves both prompts, so the boundary the system prompt is built with is the
        // one that fences the answers.
        const PromptGuard guard{PromptGuard::makeBoundary()};
        std::optional<QString> reply;
        try {
            if (!completion) throw std::runtime_error("LLM bridge not configured.");
            auto asking = completion(provider, model, guard.systemPrompt(judgeSystemPrompt()),
                                     judgeUserPrompt(guard.boundary, question, first, second));
            reply = co_await std::move(asking);
        } catch (...) {
            reply.reset();  // every failure ends the same way: no verdict, nothing shown
        }
        if (!self) co_return;
        // A send since the judge started: the verdict is about answers no longer shown.
        if (reply && self->m_sends == sends) self->setVerdict(parseVerdict(*reply));
        // Cleared for a failed or outdated verdict too; otherwise judge() would return early from
        // then on.
        self->assign(self->m_judging, false);
    });
}

}  // namespace pellix::studio
