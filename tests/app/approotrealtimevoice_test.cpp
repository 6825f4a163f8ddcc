// A speech-to-speech conversation through the root against a loopback service of each kind that
// reports what every reply used: the month counts each reply at its model's price as it is
// reported, and once the cap is reached (by the conversation or by anything else) the
// conversation ends at the end of that turn with the chat's budget text, and a new one does not
// start.
#include "approottest.h"

#include "support/qtprinters.h"
#include "voicesession/geminiliveengine.h"
#include "voicesession/openairealtimeengine.h"

#include <cmath>
#include <functional>

namespace {

using namespace std::chrono_literals;
using voicesession::VoiceEngineKind;
using voicesession::VoiceSession;
using voicesession::testing::SocketPeer;

// How one service greets, says a reply and reports its usage.
struct Service {
    const char *name;
    VoiceEngineKind kind;
    QString providerId;
    QString model;
    QString urlKey;
    const char *setupMarker;  // in the first message the engine sends
    QString ready;
    std::function<QStringList(const QString &said, qint64 prompt, qint64 completion)> reply;
};

const Service openAI{"OpenAI Realtime", VoiceEngineKind::openAIRealtime, QStringLiteral("openai"),
                     voicesession::OpenAIRealtimeEngine::defaultModel, app::VoiceServices::openAIRealtimeURLKey,
                     "session.update", QStringLiteral(R"({"type":"session.updated"})"),
                     [](const QString &said, qint64 prompt, qint64 completion) {
                         return QStringList{
                             QStringLiteral(R"({"type":"response.output_audio_transcript.done","transcript":"%1"})").arg(said),
                             QStringLiteral(R"({"type":"response.done","response":{"status":"completed","usage":{"input_tokens":%1,"output_tokens":%2,"total_tokens":%3}}})")
                                 .arg(prompt)
                                 .arg(completion)
                                 .arg(prompt + completion)};
                     }};
const Service gemini{"Gemini Live", VoiceEngineKind::geminiLive, QStringLiteral("gemini"),
                     voicesession::GeminiLiveEngine::defaultModel, app::VoiceServices::geminiLiveURLKey, "setup",
                     QStringLiteral(R"({"setupComplete":{}})"), [](const QString &said, qint64 prompt, qint64 completion) {
                         return QStringList{
                             QStringLiteral(R"({"serverContent":{"outputTranscription":{"text":"%1"}}})").arg(said),
                             QStringLiteral(R"({"serverContent":{"turnComplete":true},"usageMetadata":{"promptTokenCount":%1,"responseTokenCount":%2,"totalTokenCount":%3}})")
                                 .arg(prompt)
                                 .arg(completion)
                                 .arg(prompt + completion)};
                     }};

// Gemini Live reporting a turn's counts so far on each of its messages: half the reply's output
// with its transcript, then the whole turn's at its end.
const Service geminiRunningTotals{
    "Gemini Live, a turn's counts on each of its messages", VoiceEngineKind::geminiLive, QStringLiteral("gemini"),
    voicesession::GeminiLiveEngine::defaultModel, app::VoiceServices::geminiLiveURLKey, "setup",
    QStringLiteral(R"({"setupComplete":{}})"), [](const QString &said, qint64 prompt, qint64 completion) {
        const QString usage = QStringLiteral(R"("usageMetadata":{"promptTokenCount":%1,"responseTokenCount":%2,"totalTokenCount":%3})");
        return QStringList{
            QStringLiteral(R"({"serverContent":{"outputTranscription":{"text":"%1"}},)").arg(said) +
                usage.arg(prompt).arg(completion / 2).arg(prompt + completion / 2) + u'}',
            QStringLiteral(R"({"serverContent":{"turnComplete":true},)") + usage.arg(prompt).arg(completion).arg(prompt + completion) +
                u'}'};
    }};

}  // namespace

class AppRootRealtimeVoice : public AppRootTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                        ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("gemini")));
        readyToSend();
        agent = store::AgentProfile::make();
        agent->setName(QStringLiteral("Ada"));
    }

    double month() const { return root->budgetGate()->currentSpend(); }
    void setBudget(double usd) { defaults->setValue(QStringLiteral("monthlyBudgetUSD"), usd); }
    QString chatRefusal() const {
        return root->budgetGate()->blockNotice(service.providerId, true).value_or(budget::BudgetGate::Notice{}).display;
    }

    // The tokens of a reply that costs usd at the service model's price, half of it on each side.
    std::pair<qint64, qint64> tokensCosting(double usd) const {
        const auto perMillion = [&](qint64 prompt, qint64 completion) {
            return budget::UsageCostEstimator::estimateCost(service.providerId, service.model, prompt, completion, {},
                                                            budget::EmptyPriceBook::instance());
        };
        return {qint64(std::llround(usd / 2 / perMillion(1'000'000, 0) * 1e6)),
                qint64(std::llround(usd / 2 / perMillion(0, 1'000'000) * 1e6))};
    }
    double priced(qint64 prompt, qint64 completion) const {
        return budget::UsageCostEstimator::estimateCost(service.providerId, service.model, prompt, completion, {},
                                                        budget::EmptyPriceBook::instance());
    }

    // A session of the root's, over a new engine of the service's kind, started with no sound.
    std::shared_ptr<VoiceSession> startSession() {
        auto session = root->voice()->makeSession();
        auto engine = root->voice()->makeEngine(service.kind, {}, {});
        test::await(session->start(engine, agent, {}, nullptr, &root->context(), false));
        return session;
    }
    bool saved(const VoiceSession &session, const QString &text) const {
        if (!session.thread()) return false;
        for (const auto &m : session.thread()->messages())
            if (m->content() == text) return true;
        return false;
    }

    Service service = openAI;
    std::shared_ptr<store::AgentProfile> agent;
};

TEST_F(AppRootRealtimeVoice, EveryReplyIsCountedAndTheCapEndsTheConversationAtItsTurn) {
    struct Case {
        const char *name;
        double replyUSD;
        double capAbove;   // the cap, above the month's spend at the start
        int outsideAfter;  // after this turn, $2.50 is spent in a chat (0: never)
        int turnsHeard;    // replies the service gets to give before the conversation ends
    };
    const Case cases[] = {
        {"$1.25 replies under a cap $2 above", 1.25, 2.0, 0, 2},
        {"$1.25 replies under a cap $3.50 above", 1.25, 3.5, 0, 3},
        {"$0.10 replies, the cap reached elsewhere after the first", 0.10, 2.0, 1, 2},
    };
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    for (const Service &kind : {openAI, gemini, geminiRunningTotals}) {
        service = kind;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            SocketPeer peer([&](SocketPeer &p, const QString &received) {
                if (received.contains(QLatin1String(kind.setupMarker))) p.send(kind.ready);
            });
            defaults->setValue(kind.urlKey, peer.url());
            spendThisMonth(thread);  // this month has a spend before the conversation
            const double before = month();
            setBudget(before + c.capAbove);
            auto session = startSession();
            ASSERT_TRUE(session->isActive()) << (session->state().failure).toStdString();
            ASSERT_TRUE(test::runUntil([&] { return session->state().kind == VoiceSession::State::Kind::listening; }));

            // Four replies, each once the one before has been heard, while the conversation lasts.
            double reported = 0;
            int heard = 0;
            for (int turn = 1; turn <= 4 && session->isActive(); ++turn) {
                const auto [prompt, completion] = tokensCosting(c.replyUSD);
                const QString said = QStringLiteral("Answer %1").arg(turn);
                for (const QString &m : kind.reply(said, prompt, completion)) peer.send(m);
                reported += priced(prompt, completion);
                ++heard;
                EXPECT_TRUE(test::runUntil([&] { return saved(*session, said) || !session->isActive(); })) << turn;
                test::spinFor(150ms);  // whatever follows the turn's end
                if (turn == c.outsideAfter) spendThisMonth(thread);
            }
            // What spendThisMonth adds: a million prompt tokens of gpt-4o.
            const double outside = c.outsideAfter ? budget::UsageCostEstimator::estimateCost(
                                                        QStringLiteral("openai"), QStringLiteral("gpt-4o"), 1'000'000, 0, {},
                                                        budget::EmptyPriceBook::instance())
                                                  : 0;
            EXPECT_NEAR(month() - before - outside, reported, 1e-6) << heard << " replies reported";
            EXPECT_EQ(heard, c.turnsHeard);
            EXPECT_EQ(session->state().kind, VoiceSession::State::Kind::failed);
            EXPECT_EQ(session->state().failure, chatRefusal());
            EXPECT_FALSE(chatRefusal().isEmpty());
            EXPECT_TRUE(test::runUntil([&] { return peer.closed; }, 10s)) << "the connection stayed open";

            // The same conversation again (a retry, a resume): refused before it connects.
            const size_t frames = peer.frames.size();
            auto again = startSession();
            EXPECT_EQ(again->state().kind, VoiceSession::State::Kind::failed);
            EXPECT_EQ(again->state().failure, chatRefusal());
            test::spinFor(100ms);
            EXPECT_EQ(peer.frames.size(), frames) << "it reached the service";
            setBudget(0);
        }
    }
}
