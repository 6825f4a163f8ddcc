// The model comparison screen in the assembled application: opened from the chat list of the
// root's window, one side on the tiny model through the in-process local adapter, the other on
// "ollama" at a scripted loopback server (streamed answers, a model list that waits for the test,
// judge replies good and bad).
#include "approotenvironment.h"
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/chatlibrary/macmodelcomparisonview.h"
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "design/peltheme.h"
#include "local/localmodelcatalog.h"
#include "local/localmodelmanager.h"
#include "store/providernames.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "studio/modelcomparisonviewmodel.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

using namespace pellix;
using namespace std::chrono_literals;
using chatlibrary::MacModelComparisonView;

namespace {

// One JSON object followed by a newline, the form in which Ollama streams its replies. The judge's
// whole answer is a single such line.
QByteArray line(const nlohmann::json &j) { return QByteArray::fromStdString(j.dump()) + '\n'; }

// Ollama's side of the test: /api/tags and /api/chat.
class OllamaScript {
public:
    // The handler holds on to this object and answers from the server's side while the test
    // changes the members below, so what both touch is either atomic or guarded by the mutex.
    explicit OllamaScript(test::ScriptedServer &server) {
        server.setHandler([this](const test::ReceivedRequest &r) { return reply(r); });
    }

    std::atomic<bool> listsOpen{true};
    // The first counts model-list requests as they arrive, the second those whose body has been
    // handed over. In between, a list is known to be on its way.
    std::atomic<int> listsAsked{0}, listsServed{0};
    std::atomic<int> judgeAsks{0};
    // Guards the queue of judge replies and the list of models that judged. The queue is used up
    // front to back, and once empty the judge answers with words that are no verdict.
    std::mutex mutex;
    std::deque<QString> judgeReplies;
    QStringList judgeModels;

    // A reply about HTML: shown as rich text it would fetch the picture from this server.
    QString picture;
    // Sent one by one and joined in answer(), so the text on screen can be compared with the
    // whole. The last word carries an image tag pointing at this same server, where a fetch would
    // show up among the requests.
    QStringList words() const {
        return {QStringLiteral("Ollama "), QStringLiteral("says "), QStringLiteral("<b>hello</b> "), QStringLiteral("from "),
                QStringLiteral("the "), QStringLiteral("scripted "), QStringLiteral("server "),
                QStringLiteral("today.<img src=\"%1\">").arg(picture)};
    }
    QString answer() const { return words().join(QString()); }

private:
    test::Reply reply(const test::ReceivedRequest &r) {
        if (r.target == "/api/tags") return modelList();
        if (r.target != "/api/chat") return test::Reply::text(404, "{}");
        const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        const std::string text = body.dump();
        // The judge uses the same endpoint as the chats and is told apart by a phrase of its
        // prompt. The whole body is searched, so it does not matter which message holds the
        // phrase.
        if (text.find("impartial evaluator") != std::string::npos) {
            std::lock_guard lock(mutex);
            judgeModels << QString::fromStdString(body.value("model", std::string()));
            const QString verdict = judgeReplies.empty() ? QStringLiteral("no verdict") : judgeReplies.front();
            if (!judgeReplies.empty()) judgeReplies.pop_front();
            // Raised before the reply goes out, so the count is already right when the screen
            // shows that the judging has ended.
            ++judgeAsks;
            return test::Reply::text(200, line({{"message", {{"role", "assistant"}, {"content", verdict.toStdString()}}},
                                                {"done", true}}));
        }
        auto streamed = test::Reply::chunkedHead(200, {{"Content-Type", "application/x-ndjson"}});
        // A long answer for the stop case, a short one otherwise; both a word per step.
        const auto &messages = body["messages"];
        // Decided by the last message, the prompt just sent, as earlier turns may be in the list
        // too. The long answer has 400 words at 60 ms each, about 24 seconds, so a stop lands well
        // inside it; the short one has 8 words at 100 ms, under a second.
        const bool slowly = messages.is_array() && !messages.empty() &&
                            messages.back().value("content", std::string()).starts_with("Count slowly");
        const QStringList said = slowly ? QStringList(400, QStringLiteral("count ")) : words();
        for (const QString &w : said)
            streamed.chunk(line({{"message", {{"role", "assistant"}, {"content", w.toStdString()}}}, {"done", false}}))
                .pause(slowly ? 60ms : 100ms);
        // The closing object adds no text; it marks the end and reports the number of words as the
        // token count, 8 for the short answer.
        streamed.chunk(line({{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true},
                             {"eval_count", said.size()}}));
        return std::move(streamed.endChunks());
    }

    // Held while listsOpen is false, so that the test can change the provider meanwhile.
    test::Reply modelList() {
        ++listsAsked;
        // The feed is called until it returns nothing: the first call delivers the list and the
        // second ends the body. The flag is shared so that copies of the callback agree on which
        // call it is.
        auto sent = std::make_shared<bool>(false);
        return std::move(test::Reply::chunkedHead(200, {{"Content-Type", "application/json"}})
                             .feed([this, sent]() -> std::optional<QByteArray> {
                                 if (*sent) return std::nullopt;
                                 // Waits in steps of 10 ms, at most 3000 of them, so a test that
                                 // fails while the list is held blocks the server for 30 seconds
                                 // and no longer.
                                 for (int i = 0; i < 3000 && !listsOpen.load(); ++i) std::this_thread::sleep_for(10ms);
                                 *sent = true;
                                 return QByteArray(R"({"models":[{"name":"llama3:latest"},{"name":"qwen2:1.5b"}]})");
                             })
                             .endChunks()
                             .feed([this]() -> std::optional<QByteArray> {
                                 // Adds no bytes. Its turn comes after the end of the chunks,
                                 // which makes it the place to count a list as sent.
                                 ++listsServed;
                                 return std::nullopt;
                             }));
    }
};

// The server is declared before the script that installs its handler, and the root last, so the
// root is destroyed while both are still there.
class AppRootComparisonTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    test::ScriptedServer server;
    OllamaScript ollama{server};
    std::unique_ptr<app::AppRoot> root;

    void TearDown() override {
        // Opened first, as a test that stopped early may have left a model list waiting, and the
        // root could not become idle until that wait ran out.
        ollama.listsOpen = true;
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    // The window drawn light and dark into the shots folder.
    void shoot(QQuickWindow *window, const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QImage pictures[2];
        for (int dark = 0; dark < 2; ++dark) {
            root->theme()->setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            // Waits until the theme itself reports the scheme, then a little longer for the window
            // to be drawn in it.
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == bool(dark); }));
            test::spinFor(80ms);
            pictures[dark] = window->grabWindow();
            EXPECT_TRUE(pictures[dark].save(QDir(folder).filePath(QStringLiteral("comparison-") + name +
                                                                  (dark ? "-dark.png" : "-light.png"))));
        }
        // Equal pictures would mean that the change of theme did not reach the window. The theme
        // stays dark afterwards, which does no harm here as each call sets light first.
        EXPECT_NE(pictures[0], pictures[1]) << name.toStdString();
    }

    // Sends a real mouse press and release to the middle of the item, so an item covered by
    // another one, or outside the window, does not react as it would if its signal were invoked
    // directly.
    static void click(QQuickWindow *window, QQuickItem *item) {
        ASSERT_TRUE(item && item->isVisible() && item->isEnabled());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
};

TEST_F(AppRootComparisonTest, ACompareChatFromTheListRunsBothSidesTheJudgeAndKeepsTheWinner) {
    // Nothing but the scripted server answers: the cloud providers' addresses are refused.
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort());
    // A refused connection fails at once, so the cloud providers' lists come back empty quickly
    // and no request leaves the machine.
    for (const char *id : {"openai", "anthropic", "gemini", "openrouter"})
        defaults->setValue(QStringLiteral("providers.endpoint.") + QLatin1String(id), refused);
    defaults->setValue(QStringLiteral("providers.endpoint.ollama"), server.url(QStringLiteral("/")));
    ollama.picture = server.url(QStringLiteral("/picture.png"));
    QString why;
    // Yields the path of a small model file, or an empty string with the reason in "why", which
    // the assertion prints.
    const QString tinyFile = test::LlamaServerPeer::ensureTinyModel(test::LlamaServerPeer::findServer(&why), &why);
    ASSERT_FALSE(tinyFile.isEmpty()) << why.toStdString();

    app::AppRoot::Environment environment;
    environment.clock = std::make_shared<platform::SystemClock>();
    environment.defaults = defaults;
    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    // Ollama's keychain item is the address of its server.
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(server.url(QStringLiteral("/")), QStringLiteral("ollama")));
    environment.keychain = keychain;
    // The endpoints, the keychain item and the picture's address are all in place before the root
    // is built, so no part of it can start with the real ones.
    root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    const auto imported = test::await(root->localModels()->importLocalFile(tinyFile));
    ASSERT_TRUE(imported.has_value());
    root->localModels()->catalog()->setContextSize(2048, imported->id);
    auto *consent = qobject_cast<budget::AIConsentManager *>(root->consentObject());
    consent->grantConsent();  // past the first-run notice; taken back below

    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1200, 760);
    auto *main = root->mainWindow();

    // "Compare Models" in the chat list makes the thread; the window routes it to the screen.
    shell::ChatListViewModel *chats = nullptr;
    // The chat list's model is created by the window's QML, so it is found as a child of the
    // window and may take a moment to appear.
    ASSERT_TRUE(test::runUntil([&] { return (chats = window->findChild<shell::ChatListViewModel *>()); }));
    chats->createComparison();
    ASSERT_TRUE(main->selectedThread());
    const auto thread = main->selectedThread();
    // The route names the screen and carries the thread's id, which ties the screen to the thread
    // just made.
    EXPECT_EQ(main->detailRoute(), shell::Route::screenOf(QStringLiteral("MacModelComparisonView"), thread->id()));
    auto *screen = qobject_cast<MacModelComparisonView *>(main->comparisonScreen());
    ASSERT_TRUE(screen);
    QQuickItem *item = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (item = test::findItem(window->contentItem(), "comparison-screen")); }));
    // Searches below the comparison screen on each call, so it sees items that come and go, and
    // gives null for those not there.
    const auto find = [&](const char *name) { return test::findItem(item, QString::fromLatin1(name)); };
    EXPECT_EQ(screen->title(), QStringLiteral("Model Comparison"));
    EXPECT_FALSE(find("comparison-history")->isVisible()) << "a new comparison has no history";

    // Shown: both lists are fetched; the cloud ones come back empty and leave the typed model.
    ASSERT_TRUE(test::runUntil([&] { return !screen->isFetching1() && !screen->isFetching2(); }));
    // The typed default survives an empty list, as there is nothing to choose from in its place.
    EXPECT_EQ(screen->model1(), QStringLiteral("gpt-6.1-sol"));
    EXPECT_TRUE(find("comparison-model-name-1")->isVisible());
    EXPECT_FALSE(screen->canSend());
    screen->setInputText(QStringLiteral(" \n "));
    EXPECT_FALSE(screen->canSend()) << "blanks do not send";
    screen->setInputText({});
    shoot(window, QStringLiteral("setup"));

    // A provider change during a slow list: the old provider's list arrives last and is dropped.
    ollama.listsOpen = false;
    // The list is held back from here on, which keeps this side fetching for as long as the next
    // checks need.
    screen->setProvider2(QStringLiteral("ollama"));
    EXPECT_TRUE(screen->isFetching2());
    EXPECT_EQ(screen->model2(), QStringLiteral("claude-sonnet-5-5")) << "the model stays until a list arrives";
    // The request must have reached the server before the provider changes again; otherwise there
    // might be no old list left to arrive late.
    ASSERT_TRUE(test::runUntil([&] { return ollama.listsAsked.load() == 1; }));
    EXPECT_TRUE(find("comparison-loading-2")->isVisible());
    screen->setProvider2(QStringLiteral("local"));
    ASSERT_TRUE(test::runUntil([&] { return !screen->isFetching2(); }));
    ASSERT_EQ(screen->models2().size(), 1) << "the tiny model, by its name";
    const QString tiny = screen->models2().first();
    EXPECT_EQ(screen->model2(), tiny);
    ollama.listsOpen = true;
    // The old list has now been sent, and the pause gives it time to be received and handled.
    // Checked any earlier, the unchanged model would prove nothing.
    ASSERT_TRUE(test::runUntil([&] { return ollama.listsServed.load() == 1; }));
    test::spinFor(400ms);
    EXPECT_EQ(screen->models2(), QStringList{tiny}) << "a list for a provider no longer chosen";
    EXPECT_EQ(screen->model2(), tiny);

    // Side A on the tiny model, chosen with the keyboard in its picker: each provider passed on
    // the way starts a fetch whose list is dropped. Side B on the scripted Ollama.
    QQuickItem *picker = find("comparison-provider-1");
    // Five steps down lead from the first side's starting provider to "local". The key presses go
    // to the picker because it has the focus, and each one changes the provider as a user's would.
    picker->forceActiveFocus();
    for (int i = 0; i < 5; ++i) QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(screen->provider1(), QStringLiteral("local"));
    EXPECT_EQ(picker->property("displayText").toString(), store::providerDisplayName(QStringLiteral("local")));
    screen->setProvider2(QStringLiteral("ollama"));
    ASSERT_TRUE(test::runUntil([&] { return !screen->isFetching1() && !screen->isFetching2(); }));
    EXPECT_EQ(screen->model1(), tiny);
    ASSERT_EQ(screen->models2().size(), 2);
    // When the current model is not in the newly fetched list, the first entry is taken; the tiny
    // local model is unknown to Ollama.
    EXPECT_EQ(screen->model2(), screen->models2().first());
    const QString ollamaModel = screen->model2();

    // Both stream, each with its time and speed; the send button is the window's own.
    screen->setInputText(QStringLiteral("Say hello."));
    // The button follows the model through a binding and so may be enabled slightly later than the
    // text was set.
    ASSERT_TRUE(test::runUntil([&] { return find("comparison-send")->isEnabled(); }));
    click(window, find("comparison-send"));
    ASSERT_TRUE(test::runUntil([&] { return screen->isGenerating(); }));
    EXPECT_FALSE(screen->promptEnabled());
    EXPECT_EQ(screen->inputButton(), QStringLiteral("stop"));
    EXPECT_TRUE(screen->inputText().isEmpty());
    // The limit is the one for local runs, as side A really computes its answer.
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating(); }, test::localRunLimit));
    EXPECT_EQ(screen->reply2(), ollama.answer()) << screen->reply2().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return find("comparison-reply-2")->property("text") == ollama.answer(); }));
    // The reply has to be shown as the characters it consists of; rich text would turn the tags
    // into markup and fetch the picture.
    EXPECT_EQ(find("comparison-reply-2")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_FALSE(screen->reply1().contains(QStringLiteral("[Error:"))) << screen->reply1().toStdString();
    // Two decimals for the seconds and whole tokens per second, as in "1.23s • 45 t/s".
    const QRegularExpression stats(QStringLiteral("^\\d+\\.\\ds • \\d+ t/s$"));
    EXPECT_TRUE(stats.match(screen->stats1()).hasMatch()) << screen->stats1().toStdString();
    EXPECT_TRUE(stats.match(screen->stats2()).hasMatch()) << screen->stats2().toStdString();
    EXPECT_GT(screen->viewModel().tokensPerSecond2(), 0);
    EXPECT_EQ(screen->inputButton(), QString()) << "answered: no button until a winner is picked";
    EXPECT_FALSE(screen->promptEnabled());
    EXPECT_TRUE(screen->canPick2());
    // The tiny model may answer with nothing, and then there is nothing to judge. The check
    // therefore follows the reply and does not insist on the row.
    EXPECT_EQ(screen->showsJudgeRow(), !screen->reply1().isEmpty());
    shoot(window, QStringLiteral("answered"));

    for (const auto &request : server.requests()) EXPECT_NE(request.target, "/picture.png") << "a reply was read as HTML";

    // Pick Winner keeps the prompt and that reply in the thread, saved.
    click(window, find("comparison-pick-2"));
    // Picking a winner brings the setup back. The history then has two entries, the prompt and the
    // chosen reply; the losing reply is not kept.
    ASSERT_TRUE(test::runUntil([&] { return screen->showsSetup(); }));
    EXPECT_FALSE(root->context().hasChanges());
    ASSERT_EQ(screen->history().size(), 2);
    EXPECT_EQ(screen->history()[0].toMap().value("content"), QStringLiteral("Say hello."));
    EXPECT_TRUE(screen->history()[0].toMap().value("isUser").toBool());
    EXPECT_EQ(screen->history()[1].toMap().value("content"), ollama.answer());
    auto stored = thread->messages();
    // Sorted by creation time because the order in which the thread returns its messages is not
    // relied on; the reply must be the later of the two.
    std::ranges::stable_sort(stored, {}, [](const auto &m) { return m->createdAt(); });
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]->role(), store::MessageRole::assistant);
    EXPECT_EQ(stored[1]->providerType(), QStringLiteral("ollama"));
    EXPECT_EQ(stored[1]->providerModel(), ollamaModel);
    EXPECT_EQ(screen->stats2(), QString()) << "timings are cleared";
    EXPECT_TRUE(find("comparison-history")->isVisible());

    // Stop while both stream: the text so far stays and nothing more comes in.
    screen->setInputText(QStringLiteral("Count slowly to four hundred."));
    // The prompt begins with the words the scripted server answers with its long reply.
    screen->send();
    // The scripted word has six characters, so six words, 36 characters, are the first to exceed
    // 30. By then the stream is well begun and far from its end.
    ASSERT_TRUE(test::runUntil([&] { return screen->reply2().size() > 30; }));
    ASSERT_TRUE(screen->isGenerating2());
    shoot(window, QStringLiteral("streaming"));
    screen->stop();
    EXPECT_FALSE(screen->isGenerating());
    const QString kept = screen->reply2();
    EXPECT_FALSE(kept.isEmpty());
    // A stream still running would add some eight words in this half second.
    test::spinFor(500ms);
    EXPECT_EQ(screen->reply2(), kept);
    EXPECT_FALSE(kept.contains(QStringLiteral("[Error:")));
    EXPECT_TRUE(screen->canPick2());
    // The cut-off reply can win like a complete one, which also returns the screen to its setup
    // for the next round.
    screen->pickWinner(2);
    ASSERT_TRUE(screen->showsSetup());

    // A refused side shows why and may still be picked; the other runs.
    consent->revokeConsent();
    // Without consent the cloud provider is refused, while the local side needs none and goes on
    // to answer.
    screen->setProvider2(QStringLiteral("openai"));
    ASSERT_TRUE(test::runUntil([&] { return !screen->isFetching2(); }));
    screen->setInputText(QStringLiteral("Say hello once more."));
    screen->send();
    // Checked right after send(): the refusal is immediate and starts no request, and its
    // explanation takes the place of the reply.
    EXPECT_FALSE(screen->isGenerating2());
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating(); }, test::localRunLimit));
    EXPECT_EQ(screen->reply2(), studio::ModelComparisonViewModel::consentBlockMessage(QStringLiteral("openai")));
    EXPECT_TRUE(screen->canPick2());
    shoot(window, QStringLiteral("refused"));
    screen->pickWinner(2);
    ASSERT_TRUE(screen->showsSetup());

    // The judge is side A's model: both sides on the scripted Ollama here, so that its replies
    // are the test's. Unreadable, out of range, then a verdict.
    consent->grantConsent();
    screen->setProvider1(QStringLiteral("ollama"));
    screen->setProvider2(QStringLiteral("ollama"));
    ASSERT_TRUE(test::runUntil([&] { return !screen->isFetching1() && !screen->isFetching2(); }));
    // Side B takes the other end of the list, so that the model which judges can be told from the
    // one on side B.
    screen->setModel2(screen->models2().last());
    screen->setInputText(QStringLiteral("Say hello."));
    screen->send();
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating(); }));
    ASSERT_TRUE(screen->showsJudgeRow());
    {
        // The server reads the queue while it answers, so it is filled under the same lock.
        std::lock_guard lock(ollama.mutex);
        // The first reply contains no JSON, the second names a winner beyond the two sides, and
        // the third is a proper verdict for side 2.
        ollama.judgeReplies = {QStringLiteral("Model 2 is better, clearly."),
                               QStringLiteral(R"({"winner": 7, "rationale": "Seven is my favourite."})"),
                               QStringLiteral(R"({"winner": 2, "rationale": "Model B says the same, faster."})")};
    }
    for (int ask = 1; ask <= 2; ++ask) {
        click(window, find("comparison-judge"));
        EXPECT_TRUE(screen->isJudging());
        // Disabled while a verdict is awaited, so a second click cannot ask the judge twice.
        EXPECT_FALSE(find("comparison-judge")->isEnabled());
        ASSERT_TRUE(test::runUntil([&] { return !screen->isJudging(); }));
        // The count equals the round, so each click led to one request and a rejected reply is not
        // retried behind the user's back.
        EXPECT_EQ(ollama.judgeAsks.load(), ask);
        EXPECT_FALSE(screen->hasVerdict()) << "judge reply " << ask << " is no verdict";
        // After a reply that is no verdict the button has to come back, as the next round clicks
        // it again.
        ASSERT_TRUE(test::runUntil([&] { return find("comparison-judge")->isVisible() && find("comparison-judge")->isEnabled(); }));
    }
    click(window, find("comparison-judge"));
    ASSERT_TRUE(test::runUntil([&] { return screen->hasVerdict(); }));
    EXPECT_EQ(screen->verdictLine(), QStringLiteral("Judge picks Model 2"));
    EXPECT_EQ(screen->verdictRationale(), QStringLiteral("Model B says the same, faster."));
    EXPECT_FALSE(screen->verdictIsTie());
    EXPECT_FALSE(find("comparison-judge")->isVisible());
    // All three requests, the two rejected ones included, went to side A's model.
    EXPECT_EQ(ollama.judgeModels, QStringList(3, screen->model1()));
    shoot(window, QStringLiteral("verdict"));
    // The judge chose side 2 and the user picks 1, as the verdict is advice and does not bind the
    // choice.
    screen->pickWinner(1);
    // Four rounds have each kept a prompt and a winning reply: the greeting, the stopped count,
    // the refusal and the judged one.
    EXPECT_EQ(screen->history().size(), 8);

    // The winning reply has shown as a history bubble since: still never read as HTML.
    for (const auto &request : server.requests()) EXPECT_NE(request.target, "/picture.png");

    // Another thread gets a fresh screen.
    QPointer<QObject> before = screen;
    // The new thread gets a screen of its own, and the old one must be deleted and not just
    // replaced, which the guarded pointer shows by turning null.
    chats->createComparison();
    EXPECT_NE(main->comparisonScreen(), nullptr);
    EXPECT_NE(main->comparisonScreen(), before.data());
    EXPECT_TRUE(test::runUntil([&] { return before.isNull(); }));
}

}  // namespace
