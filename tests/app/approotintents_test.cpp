// The intents as the root serves them on a private session bus: a caller of this user lists,
// describes and runs them; revealing ones are refused while the lock is on.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/pricebook.h"
#include "budget/storemonthspend.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "Pellix_Mac/dataportability/backupexportviewmodel.h"
#include "Pellix_Mac/dataportability/dataportabilityscreens.h"
#include "Pellix_Mac/chatwindow/chatmessagelistmodel.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/intentactions/intentactionform.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/memoryscreens/memorybrowserviewmodel.h"
#include "Pellix_Mac/memoryscreens/memorycardlistmodel.h"
#include "Pellix_Mac/shell/sections.h"
#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "settingswindow.h"
#include "peers/llama/llamaserverpeer.h"
#include "Pellix_Mac/intentservice/intentbusadaptor.h"
#include "lock/applockpolicy.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "platform/defaults.h"
#include "platform/paths.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "intents/intentenums.h"
#include "store/providernames.h"
#include "support/privatesessionbus.h"
#include "testserver/scriptedserver.h"
#include "support/testsupport.h"
#include "toolsafety/promptguard.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace pellix;

namespace {

// The fixture puts an AppRoot on the server side of a private session bus, and the tests call it
// from the client side of the same bus and process. Settings written to defaults before launch are
// in place when the root is built. Members are destroyed in reverse order, so the root goes before
// the defaults and the bus it was handed.
struct AppRootIntentsTest : ::testing::Test {
    test::PrivateSessionBus bus{QStringLiteral("approotintents")};
    // One settings object for the whole test: each root made here gets it through
    // privateEnvironment, so a value written before root.reset() still holds for the next root.
    // Tests also change it under a running root, as the monthly budget ones do.
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;
    // Copied into the environment by launch() and launchWithKeys(), so a test has to set it before
    // calling either; a later change would not reach the root. Left empty, it hands the root no
    // search engine of the test's own.
    std::optional<app::AppRoot::Environment::WebSearchEngine> searchEngine;

    // Starts the root with no key stored and no consent given; a test that needs consent grants it
    // afterwards. An ASSERT that fails in here ends this helper and not the test that called it,
    // which then goes on with whatever was set up.
    void launch() {
        ASSERT_TRUE(bus.start());
        auto environment = test::privateEnvironment(defaults);
        environment.sessionBus = *bus.server;
        environment.webSearchEngine = searchEngine;
        root = test::makeRoot(std::move(environment));
        ASSERT_TRUE(root->intentService());
        intentservice::registerIntentBusTypes();
    }
    // Launched with stored keys, past the consent notice.
    void launchWithKey(const QString &key, const QString &account) { launchWithKeys({{account, key}}); }
    // Takes pairs of account and key, in that order. The keys are saved before the root is built,
    // so they are in the keychain from its first read. An empty list is a real case: it gives a
    // root with consent but no key, which the custom provider test uses.
    void launchWithKeys(const QList<std::pair<QString, QString>> &accountKeys) {
        auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
        auto keys = platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>());
        for (const auto &[account, key] : accountKeys) ASSERT_TRUE(keys->saveKey(key, account));
        ASSERT_TRUE(bus.start());
        auto environment = test::privateEnvironment(defaults);
        environment.keychain = keychain;
        environment.sessionBus = *bus.server;
        environment.webSearchEngine = searchEngine;
        root = test::makeRoot(std::move(environment));
        intentservice::registerIntentBusTypes();
        // Consent is granted once the root exists, because the manager belongs to it. A test about
        // missing consent has to revoke it again after this.
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    // OpenAI at server, with a key, under a monthly budget when one is given.
    void launchWithOpenAIAt(const test::ScriptedServer &server, std::optional<double> budgetUSD = std::nullopt) {
        // Both settings are written before the launch. With no budget given the key is left
        // untouched, and the tests that run in rounds set their own cap later, on the running
        // root.
        defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
        if (budgetUSD) defaults->setValue(QStringLiteral("monthlyBudgetUSD"), *budgetUSD);
        launchWithKey(QStringLiteral("sk-test-key"), QStringLiteral("openai"));
    }
    // Lets the work begun at launch finish while the bus and settings still exist, since the root
    // is destroyed only after this. It runs after a failed ASSERT too, so a root that was never
    // made is passed over.
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // Sends one method call to the intents' object and returns its reply message. A refusal comes
    // back as a message as well, with errorName() set, so callers check type() before they read
    // arguments: an error reply has no value at index 0 to read.
    QDBusMessage call(const QString &method, const QVariantList &args) {
        auto message = QDBusMessage::createMethodCall(intentservice::serviceName, intentservice::objectPath,
                                                      intentservice::interfaceName, method);
        message.setArguments(args);
        // The call is asynchronous because the root that answers lives in this same thread: a
        // blocking call would keep it from running. The limit of 120,000 ms replaces QtDBus's
        // shorter default, as a run may wait for a real model, and the wait below allows the same
        // 120 seconds.
        QDBusPendingCall pending = bus.client->asyncCall(message, 120'000);
        EXPECT_TRUE(test::runUntil([&] { return pending.isFinished(); }, std::chrono::seconds(120)));
        return pending.reply();
    }
    // Runs an intent by its type name. A successful reply carries two texts: the value at index 0
    // and the dialogue at index 1. They may differ, as for an exported chat, where 0 is the
    // document and 1 the sentence about it.
    QDBusMessage perform(const QString &intent, const QVariantMap &parameters) {
        return call(QStringLiteral("Perform"), {intent, parameters});
    }
    // One run through the action form, the root's own path: its value, or the error's texts.
    QString runInForm(const QString &intent, const QVariantMap &values) {
        // The order matters: the intent is opened first, so that the values land in its own form,
        // and canRun() is checked once they are all set. Parameters left out of the map keep what
        // the form gives them.
        auto *form = root->intentActionForm();
        EXPECT_TRUE(form->openIntent(intent));
        for (auto it = values.begin(); it != values.end(); ++it) form->setValue(it.key(), it.value());
        EXPECT_TRUE(form->canRun());
        form->run();
        EXPECT_TRUE(test::runUntil([&] { return !form->isRunning(); }, std::chrono::seconds(120)));
        // An error is returned as its description, a line break and its reason, so a test
        // comparing with a single line also shows that the run ended with a value and not with an
        // error.
        if (!form->errorDescription().isEmpty()) return form->errorDescription() + u'\n' + form->errorReason();
        // This helper suits intents whose value and dialogue are the same text, as the web
        // search's are. An intent such as the chat export, which answers with two different texts,
        // would fail here.
        EXPECT_EQ(form->resultValue(), form->resultDialog());
        return form->resultValue();
    }
    // Fetches anew at each call and reads the store directly, not through an intent. It can
    // therefore be polled inside runUntil while a memory is still being saved, and it works while
    // the app lock refuses callers.
    std::vector<std::shared_ptr<store::MemoryEntry>> memories() {
        return *root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
    }
};

// Whether a shown text under `item` reads `text`.
bool showsText(QQuickItem *item, const QString &text) {
    // A hidden item ends the search of its whole subtree, so a text inside a closed pane does not
    // count as shown. Null counts as not shown, which lets a caller pass on a failed lookup.
    if (!item || !item->isVisible()) return false;
    // A heading shows its title in capitals: its title is what it names.
    if (item->inherits("QQuickText") && (item->property("text").toString() == text || item->property("title").toString() == text))
        return true;
    // Goes depth first and stops at the first match. The comparison is of the whole text, so a
    // longer sentence that contains the words is no match. The text asked for should not be empty,
    // as an item without a title reads as an empty one.
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(), [&](QQuickItem *child) { return showsText(child, text); });
}

// A million prompt tokens of gpt-4o: about $2.50 an answer.
test::Reply millionTokenAnswer() {
    // The completion count is 0, so the price rests on the prompt alone: 1,000,000 tokens at $2.50
    // a million make $2.50. The budget tests work out their rounds from that figure, and
    // AskClients::finish() knows an answer by the words "Forty-two.".
    return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"gpt-4o","choices":[{"index":0,)"
                                  R"("message":{"role":"assistant","content":"Forty-two."},"finish_reason":"stop"}],)"
                                  R"("usage":{"prompt_tokens":1000000,"completion_tokens":0,"total_tokens":1000000}})",
                             {{"Content-Type", "application/json"}});
}

// The requests of the command line's asks ("Question n?"), not the chat's own.
int asksReached(const test::ScriptedServer &server) {
    // Counts over the server's whole life, so a test in rounds takes the count before a round and
    // compares the difference. It rests on AskClients wording its prompts "Question 1?", "Question
    // 2?"; a prompt worded otherwise would go uncounted.
    const auto all = server.requests();
    return int(std::count_if(all.begin(), all.end(), [](const auto &r) { return r.body.contains("Question "); }));
}

// Asks from the real command line, all started at once; waited for to their end.
struct AskClients {
    // Held by pointer because a QProcess can be neither copied nor moved, while the vector has to
    // grow.
    std::vector<std::unique_ptr<QProcess>> clients;

    // Starts the clients without waiting for any answer, so that their asks overlap at the root.
    // The one change to the environment is the bus address, which sends them to the test's private
    // bus instead of the desktop's own.
    void start(const QString &busAddress, int count, const QString &provider = QStringLiteral("openai")) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        for (int ask = 1; ask <= count; ++ask) {
            auto &client = clients.emplace_back(std::make_unique<QProcess>());
            client->setProcessEnvironment(env);
            client->start(QStringLiteral(PELLIX_EXECUTABLE),
                          {QStringLiteral("--ask"), QStringLiteral("Question %1?").arg(ask), QStringLiteral("provider=") + provider,
                           QStringLiteral("modelName=gpt-4o")});
            EXPECT_TRUE(client->waitForStarted(5000));
        }
    }
    // How many answered and how many were refused by the cap; anything else fails.
    std::pair<int, int> finish() {
        // Watches the states instead of blocking on each process: the root that answers these
        // clients runs in this process and could not reply while the thread was held. The 180
        // seconds cover them all together, as asks may be let out one after another.
        EXPECT_TRUE(test::runUntil(
            [&] { return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->state() == QProcess::NotRunning; }); },
            std::chrono::seconds(180)));
        int answered = 0, refused = 0;
        for (const auto &c : clients) {
            const QString out = QString::fromUtf8(c->readAllStandardOutput());
            const QString err = QString::fromUtf8(c->readAllStandardError());
            // An answer is exit code 0 with exactly the scripted words and a line end. A refusal
            // is exit code 1 with both phrases on standard error. A client that failed for another
            // reason, such as an unreachable bus, falls to the last branch and fails the test
            // instead of passing for a refusal.
            if (c->exitCode() == 0 && out == u"Forty-two.\n") {
                ++answered;
            } else if (c->exitCode() == 1 && err.contains(u"monthly budget") && err.contains(u"Nothing was sent")) {
                ++refused;
            } else {
                ADD_FAILURE() << "exit " << c->exitCode() << ": " << out.toStdString() << err.toStdString();
            }
        }
        // Dropping the processes leaves the object ready for another start(). The pair is in the
        // order answered, refused, which the callers unpack by position.
        clients.clear();
        return {answered, refused};
    }
};

}  // namespace

namespace {
// At namespace scope because Qt's message handler is a plain function pointer and cannot carry
// state of its own. It outlives a test, so it is cleared before each capture.
QStringList warned;
// Keeps warnings and whatever is graver, and drops debug and info messages. While it is installed
// nothing is passed on to the previous handler, so the messages show up only through this list.
void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) warned << message;
}
}  // namespace

// A Pellix on other data started while another holds the intents' name on the bus: its line
// says what that means for the user, not that something failed.
TEST_F(AppRootIntentsTest, WhereAnotherPellixHoldsTheNameItsLineSaysTheCommandLineReachesThatOne) {
    ASSERT_TRUE(bus.start());
    // The client connection takes the name before the root is made, so the root finds it owned
    // already, as it would with another Pellix on the desktop.
    ASSERT_TRUE(bus.client->registerService(intentservice::serviceName));
    warned.clear();
    // The handler is in place only while the root is built, which is when the line about the name
    // is expected. It is put back before the first assertion, so a failure cannot leave it
    // installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    auto environment = test::privateEnvironment(defaults);
    environment.sessionBus = *bus.server;
    root = test::makeRoot(std::move(environment));
    qInstallMessageHandler(previous);
    // Losing the name does not cost the root its service object: it is still there, and the one
    // line of warning is the whole effect checked here. The count must be exactly 1, so saying it
    // twice would fail as well.
    ASSERT_TRUE(root->intentService());
    EXPECT_TRUE(warned.filter(QStringLiteral("could not be offered")).isEmpty()) << warned.join(u'\n').toStdString();
    EXPECT_EQ(warned.filter(QStringLiteral("Another Pellix is already running on this desktop: the pellix command line and the "
                                           "desktop search reach that one, not this one."))
                  .size(),
              1)
        << warned.join(u'\n').toStdString();
    // Alone on its bus, the same root says nothing of the bus.
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    // The first root has to be gone and the name given back before the second is built; otherwise
    // the second would meet an owner too and warn again. The list is cleared in between, so the
    // first root's line is not taken for the second's.
    root.reset();
    ASSERT_TRUE(bus.client->unregisterService(intentservice::serviceName));
    warned.clear();
    qInstallMessageHandler(keepWarnings);
    auto alone = test::privateEnvironment(defaults);
    alone.sessionBus = *bus.server;
    root = test::makeRoot(std::move(alone));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warned.filter(QStringLiteral("Another Pellix")).isEmpty()) << warned.join(u'\n').toStdString();
    EXPECT_TRUE(warned.filter(QStringLiteral("could not be offered")).isEmpty()) << warned.join(u'\n').toStdString();
}

// Walks the bus interface in the order a caller would: list, describe, run, then the two kinds of
// refusal and an entity query. Later steps build on earlier ones: the statistics count the single
// memory saved just before them.
TEST_F(AppRootIntentsTest, ACallerListsDescribesAndRunsTheMemoryIntents) {
    launch();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();

    const auto listed = call(QStringLiteral("Intents"), {});
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    const auto intents = qdbus_cast<QList<intentservice::IntentListing>>(listed.arguments().at(0));
    QStringList names;
    for (const auto &i : intents) names << i.typeName;
    EXPECT_TRUE(names.contains(u"SaveMemoryIntent") && names.contains(u"MemoryStatsIntent")) << names.join(u',').toStdString();

    const auto described = call(QStringLiteral("Describe"), {QStringLiteral("SaveMemoryIntent")});
    ASSERT_EQ(described.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(described.arguments().at(0).toString().contains(u"\"version\": 1"));

    // Tags travel as one string parted by commas. Category and importance are not given, so the
    // "user" and "70%" in the expected answer are the intent's defaults.
    const auto saved = perform(QStringLiteral("SaveMemoryIntent"),
                               {{"content", QStringLiteral("The user's cat is called Miso")}, {"tags", QStringLiteral("pets, cat")}});
    ASSERT_EQ(saved.type(), QDBusMessage::ReplyMessage) << saved.errorMessage().toStdString();
    EXPECT_EQ(saved.arguments().at(0).toString(),
              QStringLiteral("\u2705 Saved to memory\n  Category: user\n  Importance: 70%\n  Tags: pets, cat"));
    auto stored = memories();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content(), u"The user's cat is called Miso");
    EXPECT_EQ(stored[0]->sourceAgentName(), u"Siri Shortcut");
    EXPECT_TRUE(stored[0]->isUserCreated());

    const auto stats = perform(QStringLiteral("MemoryStatsIntent"), {});
    ASSERT_EQ(stats.type(), QDBusMessage::ReplyMessage) << stats.errorMessage().toStdString();
    EXPECT_TRUE(stats.arguments().at(0).toString().contains(u"Total Memories: 1\n"));
    EXPECT_EQ(stats.arguments().at(0), stats.arguments().at(1));

    // The query is valid and only maxResults is out of range, so the refusal must be for that
    // parameter and must name it. An unknown intent has an error name of its own, which lets a
    // caller tell a bad value from a bad name.
    const auto wrong = perform(QStringLiteral("SearchMemoryIntent"), {{"query", QStringLiteral("cat")}, {"maxResults", 50}});
    EXPECT_EQ(wrong.errorName(), intentservice::errorInvalidParameter);
    EXPECT_TRUE(wrong.errorMessage().contains(u"maxResults"));
    EXPECT_EQ(perform(QStringLiteral("NoSuchIntent"), {}).errorName(), intentservice::errorUnknownIntent);

    const auto providers = call(QStringLiteral("SuggestedEntities"), {QStringLiteral("AIProviderQuery")});
    ASSERT_EQ(providers.type(), QDBusMessage::ReplyMessage) << providers.errorMessage().toStdString();
    const auto rows = qdbus_cast<QList<intentservice::EntityListing>>(providers.arguments().at(0));
    // Six is the number of built-in providers. An enabled custom provider adds a row, as the
    // custom provider test shows with seven.
    EXPECT_EQ(rows.size(), 6);
    // Each by the name every screen gives it.
    for (const auto &p : rows) EXPECT_EQ(p.title.toStdString(), store::providerDisplayName(p.id).toStdString()) << p.id.toStdString();
}

// With the on-device embedder (the default), a one-word search finds the memory that holds the
// word, through the intent and the memory browser alike; an unrelated word finds nothing.
TEST_F(AppRootIntentsTest, AOneWordSearchFindsTheMemoryHoldingTheWord) {
    // Neither a key nor consent is given here, so saving and searching have to work without a
    // cloud provider.
    launch();
    const auto saved = perform(QStringLiteral("SaveMemoryIntent"), {{"content", QStringLiteral("My cat is called Pepper and she is grey.")}});
    ASSERT_EQ(saved.type(), QDBusMessage::ReplyMessage) << saved.errorMessage().toStdString();
    // One common word and one name, each sent as the entire query. The expected answer starts with
    // the exact count, so a search that found nothing, or found the memory twice, would fail.
    for (const char *word : {"cat", "Pepper"}) {
        const auto found = perform(QStringLiteral("SearchMemoryIntent"), {{"query", QString::fromLatin1(word)}});
        ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
        const QString answer = found.arguments().at(0).toString();
        EXPECT_TRUE(answer.startsWith(u"Found 1 matching memory:\n\n1. [user] My cat is called Pepper")) << word << ": " << answer.toStdString();
        // The answer names the actions the memory came from, by their name on this desktop.
        EXPECT_TRUE(answer.contains(u"\U0001F916 Pellix Action\n") && !answer.contains(u"Siri")) << answer.toStdString();
    }
    // Finding nothing is an ordinary answer and not an error. Reading with value(0) gives an empty
    // text if the call did fail, so the comparison reports it instead of the test stopping on a
    // missing argument.
    const auto none = perform(QStringLiteral("SearchMemoryIntent"), {{"query", QStringLiteral("football")}});
    EXPECT_EQ(none.arguments().value(0).toString(), u"No memories found matching 'football'.");

    auto *window = root->mainWindow();
    // The section and the destination inside it are both chosen first, since memoryScreen() gives
    // the model of the screen selected at that moment and the cast on it needs the browser's.
    window->setSelectedSection(shell::MacSidebarSection::memory);
    window->setSelectedMemoryDestination(shell::MacMemoryDestination::browser);
    auto *browser = qobject_cast<memoryscreens::MemoryBrowserViewModel *>(window->memoryScreen());
    ASSERT_TRUE(browser);
    browser->setSearchQuery(QStringLiteral("Pepper"));
    browser->performSearch();
    ASSERT_TRUE(test::runUntil([&] { return !browser->isSearching(); }));
    EXPECT_TRUE(browser->showsResults());
    EXPECT_EQ(browser->results()->count(), 1);
    // The same memory has two names: the screen shows "Pellix Action" while the stored entry keeps
    // "Siri Shortcut". The translation happens on display, so changing the stored name would break
    // the check below.
    EXPECT_EQ(browser->results()->index(0).data(memoryscreens::MemoryCardListModel::AgentNameRole).toString(), u"Pellix Action");
    EXPECT_EQ(memories().front()->sourceAgentName(), u"Siri Shortcut") << "stored as other devices and backups have it";
}

// The lock setting is written before launch, so the root is locked from its start and no unlocked
// moment comes before the calls.
TEST_F(AppRootIntentsTest, LaunchedLockedItRefusesRevealingIntentsButNotProviders) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    launch();
    for (const char *intent : {"SaveMemoryIntent", "SearchMemoryIntent", "MemoryStatsIntent"}) {
        QVariantMap parameters;
        // Parameters that an intent needs are filled in, so that the lock is the only thing left
        // to refuse it. Without them the reply could be an error about a missing parameter and
        // prove nothing about the lock.
        if (QByteArray(intent) == "SaveMemoryIntent") parameters.insert("content", QStringLiteral("secret"));
        if (QByteArray(intent) == "SearchMemoryIntent") parameters.insert("query", QStringLiteral("secret"));
        const auto refused = perform(QString::fromLatin1(intent), parameters);
        EXPECT_EQ(refused.errorName(), intentservice::errorLocked) << intent;
        EXPECT_EQ(refused.errorMessage(),
                  QStringLiteral("Unlock Pellix to use this.\nApp lock is on and Pellix is locked. Open Pellix and unlock "
                                 "it, then run this again."))
            << intent;
    }
    // The refused save left nothing behind. The store is read directly, so the lock cannot hide an
    // entry from this check.
    EXPECT_TRUE(memories().empty());
    // The provider query reveals nothing of the user's chats or memories and is answered while
    // locked. Asked by id, it returns the one row that matches.
    const auto providers = call(QStringLiteral("Entities"), {QStringLiteral("AIProviderQuery"), QStringList{"openai"}});
    ASSERT_EQ(providers.type(), QDBusMessage::ReplyMessage) << providers.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<intentservice::EntityListing>>(providers.arguments().at(0)).size(), 1);
}

TEST_F(AppRootIntentsTest, AskingWithAChatIdIsRefusedWhileLockedButAskingAloneAnswers) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    launch();
    // The chat id alone makes this ask a revealing one; the prompt is the same as in the ask that
    // follows. No chat "T-1" was made, so the refusal also shows that the lock is checked before a
    // chat is looked for, and that the caller learns nothing of whether it exists.
    const auto refused = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}, {"thread", QStringLiteral("T-1")}});
    EXPECT_EQ(refused.errorName(), intentservice::errorLocked);
    // Revealing nothing, it runs while locked: with no key stored it says so.
    const auto asked = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}});
    // A missing key is told in a normal reply whose value is the sentence, not in a bus error. The
    // command line turns the same sentence into exit code 1 on standard error, with standard
    // output left empty so that a script reads no false answer.
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    EXPECT_EQ(asked.arguments().at(0).toString().toStdString(), "No API key for OpenAI. Open Pellix to configure.");
    // The real command line says the same, naming the provider as Settings does.
    QProcess client;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--ask"), QStringLiteral("hi"), QStringLiteral("provider=gemini")});
    ASSERT_TRUE(client.waitForStarted(5000));
    ASSERT_TRUE(test::runUntil([&] { return client.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
    EXPECT_EQ(client.exitCode(), 1);
    EXPECT_EQ(client.readAllStandardError().toStdString(), "No API key for Google Gemini. Open Pellix to configure.\n");
    EXPECT_EQ(client.readAllStandardOutput().toStdString(), "");
    // A provider that matches no name is a wrong parameter, which is a bus error, unlike a known
    // provider without a key.
    const auto unknown = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}, {"provider", QStringLiteral("my-server")}});
    EXPECT_EQ(unknown.errorName(), intentservice::errorInvalidParameter);
}

// A fresh user looks at Settings › Providers and closes it: nothing is stored, so an ask still
// says that OpenAI has no key rather than trying Ollama at the address the pane showed; and
// Ollama's own advice, once an address is typed, names the pane where the address is.
TEST_F(AppRootIntentsTest, LookingAtTheProvidersPaneStoresNoOllamaAddress) {
    ASSERT_TRUE(bus.start());
    auto environment = test::privateEnvironment(defaults);
    environment.sessionBus = *bus.server;
    // The keychain pointer is taken before the environment is moved into the root. This is why the
    // root is built by hand here: launch() would not give the test a hold on its keychain.
    const auto keychain = environment.keychain;
    root = test::makeRoot(std::move(environment));
    intentservice::registerIntentBusTypes();
    // Makes a new key manager over the same keychain at each call, so it reads what is really
    // stored and not what some other manager remembers.
    auto stored = [&] {
        return platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())->getKey(QStringLiteral("ollama"));
    };

    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    auto *panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);
    auto *providers = qobject_cast<settings::ProviderSettingsViewModel *>(root->providerSettings());
    ASSERT_TRUE(providers);
    panes->setProperty("selected", QStringLiteral("Providers"));
    // The address when none is stored is the endpoint setting's (here a port nobody listens on).
    const QString fallback = defaults->value(QStringLiteral("providers.endpoint.ollama")).toString();
    ASSERT_FALSE(fallback.isEmpty());
    QQuickItem *host = nullptr;
    // Waits for three things: the field exists, it shows the fallback address, and the connection
    // check has ended. Leaving the pane earlier could miss an address stored as a result of that
    // check.
    ASSERT_TRUE(test::runUntil([&] {
        host = test::findItem(panes, QStringLiteral("ollama-host"));
        return host && host->property("text").toString() == fallback && !providers->isCheckingOllama();
    }));
    EXPECT_FALSE(providers->ollamaConnected());
    // The advice below names this pane's section.
    EXPECT_TRUE(showsText(panes, QStringLiteral("Local Server")));
    // Changing panes is what closes this one. The wait covers the field's removal and any save
    // still under way, so the empty keychain found next is the final state and not one seen too
    // early.
    panes->setProperty("selected", QStringLiteral("General"));
    ASSERT_TRUE(test::runUntil([&] { return !test::findItem(panes, QStringLiteral("ollama-host")) && !providers->isSavingKeys(); }));
    EXPECT_EQ(stored(), std::nullopt);

    const auto asked = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}});
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    EXPECT_EQ(asked.arguments().at(0).toString().toStdString(), "No API key for OpenAI. Open Pellix to configure.");
    EXPECT_EQ(stored(), std::nullopt);

    // An address typed in the pane is kept, and Ollama's failure sends the user back to it.
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort());
    // The keys are loaded before one is committed, and each step is waited for, because both
    // finish later than the call that starts them.
    providers->loadKeys();
    ASSERT_TRUE(test::runUntil([&] { return !providers->isLoadingKeys(); }));
    providers->commitKey(QStringLiteral("ollama"), refused);
    ASSERT_TRUE(test::runUntil([&] { return !providers->isSavingKeys(); }));
    EXPECT_EQ(stored(), std::optional<QString>(refused));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    const auto failed = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}, {"provider", QStringLiteral("ollama")}});
    ASSERT_EQ(failed.type(), QDBusMessage::ReplyMessage) << failed.errorMessage().toStdString();
    const QString advice = failed.arguments().at(0).toString();
    EXPECT_TRUE(advice.contains(u"Cannot Connect to Ollama")) << advice.toStdString();
    // The middle part comes from the function that titles the Settings categories, so the advice
    // has to follow if the category is renamed. The last part is a fixed text, and the pane was
    // seen to show it earlier in this test.
    const QString place = QStringLiteral("Settings → ") + shell::title(shell::MacSettingsCategory::providers) +
                          QStringLiteral(" → Local Server");
    EXPECT_TRUE(advice.contains(place)) << advice.toStdString();
}

// The user's own server: named by the name the model picker shows, run with the first model it
// lists, and picked by itself when it is the only provider set up.
TEST_F(AppRootIntentsTest, ACustomProviderIsTakenByNameAndChosenWhenItIsTheOnlyOne) {
    test::ScriptedServer server;
    // One server plays both parts of the provider: the list of models at /v1/models and the answer
    // for any other path. Two models are listed so that taking the first can be told from taking
    // any.
    server.setHandler([](const test::ReceivedRequest &r) {
        if (r.target == "/v1/models")
            return test::Reply::text(200, R"({"object":"list","data":[{"id":"qwen-7b"},{"id":"phi"}]})",
                                     {{"Content-Type", "application/json"}});
        return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"qwen-7b","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"From my box."},"finish_reason":"stop"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    // Consent but not a single key, so no cloud provider can be chosen. The custom provider has no
    // stored key either and is still usable.
    launchWithKeys({});
    root->context().insert(store::CustomProvider::make(QStringLiteral("C-1"), QStringLiteral("Llama box"),
                                                       server.url(QStringLiteral("/v1")), true, store::currentDate()));
    ASSERT_TRUE(root->context().save().has_value());
    // Keeps only the chat requests, parsed. The model list is fetched from the same server, so
    // counting all requests would mix the two.
    const auto chats = [&] {
        std::vector<nlohmann::json> out;
        for (const auto &r : server.requests())
            if (r.target == "/v1/chat/completions") out.push_back(nlohmann::json::parse(r.body.toStdString()));
        return out;
    };

    // The provider is stored as "Llama box" and asked for as "llama box", so the match has to
    // ignore case. No model is named, and the request must carry "qwen-7b", the first one listed.
    const auto named = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("Hi")}, {"provider", QStringLiteral("llama box")}});
    ASSERT_EQ(named.type(), QDBusMessage::ReplyMessage) << named.errorMessage().toStdString();
    EXPECT_EQ(named.arguments().at(0).toString(), u"From my box.");
    ASSERT_EQ(chats().size(), 1u);
    EXPECT_EQ(chats()[0]["model"], "qwen-7b");

    // No cloud key and no other server: the automatic choice is this one.
    const auto automatic = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("Hi again")}});
    ASSERT_EQ(automatic.type(), QDBusMessage::ReplyMessage) << automatic.errorMessage().toStdString();
    EXPECT_EQ(automatic.arguments().at(0).toString(), u"From my box.");
    EXPECT_EQ(chats().size(), 2u);

    const auto listed = call(QStringLiteral("SuggestedEntities"), {QStringLiteral("AIProviderQuery")});
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    const auto rows = qdbus_cast<QList<intentservice::EntityListing>>(listed.arguments().at(0));
    // The six built-in providers and this one make seven, with the custom one last. Its row
    // carries the stored id, while the title is the name the user gave.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows.back().id, u"C-1");
    EXPECT_EQ(rows.back().title, u"Llama box");
}

// The ask against a scripted OpenAI peer: the answer comes back and only its tokens are kept, as a
// usage row of no chat and no content; over the cap, which the chats' spend reached, nothing is sent.
TEST_F(AppRootIntentsTest, AnAskAnswersKeepsOnlyItsTokensAndStopsAtTheCap) {
    test::ScriptedServer server;
    // The content has spaces around it on purpose: the value that comes back must be trimmed. The
    // three token counts differ, 7, 3 and 10, so that a mix-up between the columns would show.
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"  Forty-two. "},"finish_reason":"stop"}],)"
                                      R"("usage":{"prompt_tokens":7,"completion_tokens":3,"total_tokens":10}})",
                                 {{"Content-Type", "application/json"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    launchWithKey(QStringLiteral("sk-test-key"), QStringLiteral("openai"));

    const auto asked = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("The answer?")}});
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    EXPECT_EQ(asked.arguments().at(0).toString(), u"Forty-two.");
    ASSERT_EQ(server.requests().size(), 1u);
    // Fetches all messages in the store, so the single row proves that neither the prompt nor the
    // answer was saved beside the usage.
    const auto kept = *root->context().fetch(store::FetchDescriptor<store::ChatMessage>());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept[0]->thread());
    EXPECT_TRUE(kept[0]->content().isEmpty());
    EXPECT_EQ(kept[0]->providerType(), u"openai");
    EXPECT_EQ(std::tuple(kept[0]->promptTokens(), kept[0]->completionTokens(), kept[0]->totalTokens()),
              std::tuple(std::optional<qint64>(7), std::optional<qint64>(3), std::optional<qint64>(10)));

    // A million prompt tokens of gpt-4o in a chat this month: about $2.50.
    auto thread = store::ChatThread::make();
    // The last two arguments are the prompt and completion tokens. This chat costs $2.50, the ask
    // before it next to nothing, and the cap set below is $1, so the month is already over it when
    // the next ask comes.
    thread->appendMessage(store::ChatMessage::make(QStringLiteral("SPENT"), store::MessageRole::assistant, QStringLiteral("earlier"),
                                                   store::currentDate(), QStringLiteral("openai"), QStringLiteral("gpt-4o"),
                                                   std::nullopt, std::nullopt, 1'000'000, 0));
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save().has_value());
    defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 1.0);
    // Reaching the cap is told in a normal reply whose value opens with the failure text. The
    // request count stays at the 1 of the first ask, so the refusal came before anything went out.
    const auto capped = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("Again?")}});
    ASSERT_EQ(capped.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(capped.arguments().at(0).toString().startsWith(u"AI request failed: ")) << capped.arguments().at(0).toString().toStdString();
    EXPECT_EQ(server.requests().size(), 1u);
}

// An agent on a custom provider is asked at that provider's own address, with its own prompt,
// and the answer is remembered under the agent's name.
TEST_F(AppRootIntentsTest, AnAgentOnACustomProviderIsAskedAtItsAddress) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"A ranking function."},"finish_reason":"stop"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    // The key is stored under "CP-1", the same text as the custom provider's id. The agent points
    // at its provider by that id as well, so the three have to agree.
    launchWithKey(QStringLiteral("sk-custom"), QStringLiteral("CP-1"));
    auto provider = store::CustomProvider::make();
    provider->setId(QStringLiteral("CP-1"));
    provider->setName(QStringLiteral("My server"));
    provider->setBaseURL(server.url(QStringLiteral("/v1")));
    provider->setIsEnabled(true);
    root->context().insert(provider);
    auto agent = store::AgentProfile::make();
    agent->setId(QStringLiteral("AG-1"));
    agent->setName(QStringLiteral("Research Bot"));
    agent->setProviderId(QStringLiteral("CP-1"));
    agent->setModel(QStringLiteral("m"));
    agent->setSystemPrompt(QStringLiteral("You are terse."));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save());

    const auto agents = call(QStringLiteral("SuggestedEntities"), {QStringLiteral("AgentQuery")});
    ASSERT_EQ(agents.type(), QDBusMessage::ReplyMessage) << agents.errorMessage().toStdString();
    // The seeded agents come first, in store order; ours is among them with its provider's name.
    const auto rows = qdbus_cast<QList<intentservice::EntityListing>>(agents.arguments().at(0));
    ASSERT_FALSE(rows.isEmpty());
    // The agent was inserted after the seeded ones, so it is the last row. Its subtitle is the
    // provider's name, found through the provider id.
    EXPECT_EQ(rows.back().id, u"AG-1");
    EXPECT_EQ(rows.back().title, u"Research Bot");
    EXPECT_EQ(rows.back().subtitle, u"My server");

    // The style's instruction is joined to the agent's own prompt after a blank line, and the
    // agent's words stay first. The expected text is built from the same enum function, so it
    // follows a change of wording there.
    const auto asked = perform(QStringLiteral("AskSpecificAgentIntent"),
                               {{"agent", QStringLiteral("AG-1")}, {"prompt", QStringLiteral("What is BM25?")},
                                {"styleOverride", QStringLiteral("concise")}, {"saveToMemory", true}});
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    EXPECT_EQ(asked.arguments().at(0).toString(), u"A ranking function.");
    EXPECT_EQ(asked.arguments().at(1).toString(), u"A ranking function.");
    ASSERT_EQ(server.requests().size(), 1u);
    const auto body = nlohmann::json::parse(server.requests()[0].body.toStdString());
    EXPECT_EQ(body["messages"][0]["content"], "You are terse.\n\nAdditional instruction: " +
                                                  intents::instruction(intents::ResponseStyleEnum::concise).toStdString());
    // Waits for the memory, as it may be saved after the reply has gone out. The entry keeps
    // question and answer together, headed by the agent's name in brackets.
    EXPECT_TRUE(test::runUntil([&] { return memories().size() == 1; }));
    EXPECT_EQ(memories()[0]->content(), u"[Research Bot] Q: What is BM25?\nA: A ranking function.");

    // An agent that does not exist is told in a normal reply, and no request goes to the server:
    // the count is still the 1 of the ask before.
    const auto missing = perform(QStringLiteral("AskSpecificAgentIntent"),
                                 {{"agent", QStringLiteral("GONE")}, {"prompt", QStringLiteral("Q")}});
    ASSERT_EQ(missing.type(), QDBusMessage::ReplyMessage) << missing.errorMessage().toStdString();
    EXPECT_EQ(missing.arguments().at(0).toString(), u"Agent 'GONE' not found.");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AppRootIntentsTest, ChatsAreOfferedAndExportedUnlockedAndRefusedLocked) {
    launch();
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T-1"));
    thread->setTitle(QStringLiteral("Trip plans"));
    root->context().insert(thread);
    auto m = store::ChatMessage::make();
    m->setRole(store::MessageRole::user);
    m->setContent(QStringLiteral("Where to?"));
    root->context().insert(m);
    // The message joins the chat here, after both were inserted. The subtitle's "1 message" and
    // the exported list depend on this link.
    m->setThread(thread);
    ASSERT_TRUE(root->context().save());

    const auto offered = call(QStringLiteral("SuggestedEntities"), {QStringLiteral("ChatThreadQuery")});
    ASSERT_EQ(offered.type(), QDBusMessage::ReplyMessage) << offered.errorMessage().toStdString();
    const auto rows = qdbus_cast<QList<intentservice::EntityListing>>(offered.arguments().at(0));
    ASSERT_EQ(rows.size(), 1);
    // Only the start is compared, up to the dot, since what follows is not fixed by the test. With
    // one message the word has to be in the singular.
    EXPECT_TRUE(rows[0].subtitle.startsWith(u"1 message \u00B7 ")) << rows[0].subtitle.toStdString();

    // The two reply texts differ here: index 0 is the JSON document and index 1 the sentence for
    // the user. An id that matches no chat gives "No chat found." and does not fall back to
    // another chat.
    const auto exported = perform(QStringLiteral("ExportChatIntent"), {{"chat", QStringLiteral("T-1")}, {"format", QStringLiteral("json")}});
    ASSERT_EQ(exported.type(), QDBusMessage::ReplyMessage) << exported.errorMessage().toStdString();
    EXPECT_EQ(nlohmann::json::parse(exported.arguments().at(0).toString().toStdString())["messages"][0]["content"], "Where to?");
    EXPECT_EQ(exported.arguments().at(1).toString(), u"Exported 'Trip plans' (1 message, json)");
    const auto gone = perform(QStringLiteral("ExportChatIntent"), {{"chat", QStringLiteral("GONE")}});
    EXPECT_EQ(gone.arguments().at(1).toString(), u"No chat found.");

    // Locked: every revealing intent and query is refused through the bus.
    root.reset();
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    auto environment = test::privateEnvironment(defaults);
    environment.sessionBus = *bus.server;
    root = test::makeRoot(std::move(environment));
    // Both ways of reading entities are tried for both queries: the suggestions and the lookup by
    // id. A lookup left open would let a caller test ids while locked.
    for (const char *q : {"AgentQuery", "ChatThreadQuery"}) {
        EXPECT_EQ(call(QStringLiteral("SuggestedEntities"), {QString::fromLatin1(q)}).errorName(), intentservice::errorLocked) << q;
        EXPECT_EQ(call(QStringLiteral("Entities"), {QString::fromLatin1(q), QStringList{"T-1"}}).errorName(),
                  intentservice::errorLocked)
            << q;
    }
    // No chat is named, and the reply is still the lock's refusal, so leaving the parameter out is
    // no way round it.
    EXPECT_EQ(perform(QStringLiteral("ExportChatIntent"), {}).errorName(), intentservice::errorLocked);
    EXPECT_EQ(perform(QStringLiteral("AskSpecificAgentIntent"), {{"agent", QStringLiteral("A")}, {"prompt", QStringLiteral("Q")}})
                  .errorName(),
              intentservice::errorLocked);
}

// The text intents reveal nothing stored: launched locked, a summary still goes out and comes
// back, with the system prompt the intent builds.
TEST_F(AppRootIntentsTest, ASummaryRunsWhileLockedWithItsPrompt) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"\u2022 One\n\u2022 Two"},"finish_reason":"stop"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    launchWithKey(QStringLiteral("sk-test-key"), QStringLiteral("openai"));

    // The number asked for reaches the model inside the system prompt: bulletPoints 2 becomes
    // "exactly 2 concise bullet points". The user's text goes alone in the second message,
    // unchanged.
    const auto summary = perform(QStringLiteral("SummarizeTextIntent"),
                                 {{"text", QStringLiteral("A long text.")}, {"bulletPoints", 2}});
    ASSERT_EQ(summary.type(), QDBusMessage::ReplyMessage) << summary.errorMessage().toStdString();
    EXPECT_EQ(summary.arguments().at(0).toString(), QStringLiteral("\u2022 One\n\u2022 Two"));
    ASSERT_EQ(server.requests().size(), 1u);
    const auto body = nlohmann::json::parse(server.requests()[0].body.toStdString());
    EXPECT_EQ(body["messages"][0]["content"],
              "You are a summarization expert. Summarize the given text into exactly 2 concise bullet points. Use \u2022 as "
              "the bullet character. Be factual and preserve key information.");
    EXPECT_EQ(body["messages"][1]["content"], "A long text.");
    // Zero points is refused as a wrong parameter even while locked, in the same way as on an
    // unlocked Pellix.
    const auto refused = perform(QStringLiteral("SummarizeTextIntent"), {{"text", QStringLiteral("T")}, {"bulletPoints", 0}});
    EXPECT_EQ(refused.errorName(), intentservice::errorInvalidParameter);
}

// The voice intent brings Pellix forward and leaves the request the main window takes.
TEST_F(AppRootIntentsTest, TheVoiceIntentRaisesPellixAndLeavesItsRequest) {
    launch();
    // Listening begins before the call, since the raise may come while the intent is still running
    // and would be missed afterwards.
    QSignalSpy raised(root.get(), &app::AppRoot::raiseRequested);
    const auto started = perform(QStringLiteral("StartVoiceConversationIntent"), {});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    EXPECT_EQ(started.arguments().at(0).toString(), u"");
    EXPECT_EQ(started.arguments().at(1).toString(), u"");
    // Exactly one raise. Both reply texts are empty: the effect of this intent is the window and
    // the request, not an answer.
    EXPECT_EQ(raised.count(), 1);
    // The main window's model takes the request at once: a new chat for the voice screen.
    EXPECT_TRUE(test::runUntil([&] {
        const auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>());
        return threads && std::any_of(threads->begin(), threads->end(), [](const auto &t) { return t->title() == u"New Chat"; });
    }));
    // The request is a setting that the main window's model removes when it takes it. If it
    // stayed, a later start could open a voice chat that nobody asked for.
    EXPECT_FALSE(defaults->contains(QStringLiteral("voice.launch.requested")));
}

// The desktop search's surfaces answer from the fixed phrases, the same while locked; choosing a
// result opens that intent's form (under the lock screen), and a launcher action handed to the
// running Pellix opens its own.
TEST_F(AppRootIntentsTest, TheSearchSurfacesAnswerWhileLockedAndOpenTheForm) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    launch();
    QSignalSpy raised(root.get(), &app::AppRoot::raiseRequested);
    // Built by hand because the fixture's call() is tied to the intents' own path and interface,
    // while this one goes to the GNOME Shell search interface under the same service name.
    auto message = QDBusMessage::createMethodCall(intentservice::serviceName, QStringLiteral("/com/pellix/Pellix/SearchProvider"),
                                                  QStringLiteral("org.gnome.Shell.SearchProvider2"),
                                                  QStringLiteral("GetInitialResultSet"));
    message.setArguments({QStringList{"summarize"}});
    QDBusPendingCall pending = bus.client->asyncCall(message);
    ASSERT_TRUE(test::runUntil([&] { return pending.isFinished(); }));
    ASSERT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage) << pending.reply().errorMessage().toStdString();
    EXPECT_EQ(pending.reply().arguments().at(0).toStringList(), QStringList{"SummarizeTextIntent"});
    auto activate = QDBusMessage::createMethodCall(intentservice::serviceName, QStringLiteral("/com/pellix/Pellix/Runner"),
                                                   QStringLiteral("org.kde.krunner1"), QStringLiteral("Run"));
    // KRunner's Run takes the id of the match and the id of an action; the second is empty when
    // the result itself is chosen. The call is only waited for, and the effect is read from the
    // form.
    activate.setArguments({QStringLiteral("SummarizeTextIntent"), QString()});
    QDBusPendingCall ran = bus.client->asyncCall(activate);
    ASSERT_TRUE(test::runUntil([&] { return ran.isFinished(); }));
    EXPECT_EQ(root->intentActionForm()->intentType(), u"SummarizeTextIntent");

    auto shell = QDBusMessage::createMethodCall(intentservice::serviceName, QStringLiteral("/com/pellix/Pellix/SearchProvider"),
                                                QStringLiteral("org.gnome.Shell.SearchProvider2"), QStringLiteral("ActivateResult"));
    // The arguments are the result's id, the search terms and a time stamp. The 0u has to be
    // unsigned, as the D-Bus signature of this method ends in an unsigned integer and QtDBus
    // matches types exactly.
    shell.setArguments({QStringLiteral("TranslateTextIntent"), QStringList{"translate"}, 0u});
    QDBusPendingCall chosen = bus.client->asyncCall(shell);
    ASSERT_TRUE(test::runUntil([&] { return chosen.isFinished(); }));
    EXPECT_EQ(root->intentActionForm()->intentType(), u"TranslateTextIntent");
    // Neither search surface raised the main window: choosing a result opens the form alone. The
    // count is checked again after the launcher's action.
    EXPECT_EQ(raised.count(), 0);

    // The launcher's action as the second launch hands it over: that form, not the main window.
    root->handleArguments({QStringLiteral("--action"), QStringLiteral("WebSearchIntent")});
    EXPECT_EQ(root->intentActionForm()->intentType(), u"WebSearchIntent");
    EXPECT_EQ(raised.count(), 0);
    // An action of an unknown name is ignored, and the form stays on the intent it had.
    root->handleArguments({QStringLiteral("--action"), QStringLiteral("NoSuchIntent")});
    EXPECT_EQ(root->intentActionForm()->intentType(), u"WebSearchIntent");
}

// The web search's engine: a results page of seven hits on loopback in the engine's own markup
// (none, or a failing answer, when asked), with the root's search pointed at it; and a scripted
// model answering a summary, as OpenAI or as Ollama.
struct WebSearchPages {
    // The engine and the model are separate servers, so a test can count the searches and the
    // model's requests on their own, and can show that one happened without the other.
    test::ScriptedServer engine, model;
    // Atomic, as a test changes these two while the engine's handler may be reading them. The
    // handler reads them at each request, so a change counts from the next search on.
    std::atomic<int> hits = 7;
    std::atomic<bool> failing = false;
    WebSearchPages() {
        // The handler holds a pointer to this object, so the object has to stay where it was made
        // and outlive the requests.
        engine.setHandler([this](const test::ReceivedRequest &) {
            if (failing) return test::Reply::text(503, "busy");
            QByteArray page = "<html><body>";
            // Each hit is a title link and a snippet with the number i in every part. Result 2 is
            // "Title 2", site2.example and "Snippet 2", so a list in the wrong order or with mixed
            // rows would show. With hits at 0 the page is valid but has no results.
            for (int i = 1; i <= hits; ++i)
                page += "<div class=\"result results_links\"><h2 class=\"result__title\"><a class=\"result__url\" href=\"https://site" +
                        QByteArray::number(i) + ".example/\">Title " + QByteArray::number(i) +
                        "</a></h2><a class=\"result__snippet\" href=\"#\">Snippet " + QByteArray::number(i) + "</a></div>";
            return test::Reply::text(200, page + "</body></html>", {{"Content-Type", "text/html; charset=utf-8"}});
        });
        model.setHandler([](const test::ReceivedRequest &r) {
            // The path tells the two kinds of provider apart: /api/chat gets Ollama's answer, a
            // JSON line that must end with a line break, and any other path gets an OpenAI
            // completion. The words differ as well, so a test can see which one was used.
            if (r.target == "/api/chat")
                return test::Reply::text(200, R"({"message":{"role":"assistant","content":"Ollama read Title 1."},"done":true})"
                                              "\n",
                                         {{"Content-Type", "application/x-ndjson"}});
            return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                          R"("message":{"role":"assistant","content":"Site 1 says so [Title 1]."},"finish_reason":"stop"}]})",
                                     {{"Content-Type", "application/json"}});
        });
    }
    app::AppRoot::Environment::WebSearchEngine searchEngine() const {
        return {QUrl(engine.url(QStringLiteral("/"))), QStringLiteral("duckduckgo.com"),
                [](const mcp::IPAddress &a) { return a == mcp::IPAddress{mcp::IPAddress::Kind::v4, {127, 0, 0, 1}}; }};
    }
    // The list as the intent writes it for two results: a number and title, then the address and
    // the snippet indented by three spaces, and a blank line after each entry, the last included.
    // Tests compare whole texts with it, so the spacing counts.
    static QString two() {
        return QStringLiteral("1. Title 1\n   https://site1.example/\n   Snippet 1\n\n"
                              "2. Title 2\n   https://site2.example/\n   Snippet 2\n\n");
    }
};

// Web search through the root with no key: the list cut to the asked number and to five at
// most, the summary falling back to the list with no model asked, nothing found saving nothing.
TEST_F(AppRootIntentsTest, WebSearchWithoutAKeyListsAndAsksNoModel) {
    WebSearchPages pages;
    // The model's address is set although there is no key, so that a request sent to it by mistake
    // would reach this server and be counted.
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), pages.model.url(QStringLiteral("/v1")));
    searchEngine = pages.searchEngine();
    launch();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    EXPECT_EQ(runInForm(QStringLiteral("WebSearchIntent"), {{"query", QStringLiteral("pellix app")}, {"maxResults", 2}}),
              WebSearchPages::two());
    ASSERT_EQ(pages.engine.requests().size(), 1u);
    // The space in the query is sent as %20. Two results were asked for and the page held seven,
    // so the cut is made after a single request.
    EXPECT_EQ(pages.engine.requests().back().target, "/html/?q=pellix%20app");
    const auto listed = perform(QStringLiteral("WebSearchIntent"),
                                {{"query", QStringLiteral("pellix")}, {"maxResults", 10}, {"summarize", false}});
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    const QString five = listed.arguments().at(0).toString();
    EXPECT_EQ(five.count(QStringLiteral("https://site")), 5) << five.toStdString();
    EXPECT_TRUE(five.startsWith(WebSearchPages::two()));
    EXPECT_TRUE(five.endsWith(u"5. Title 5\n   https://site5.example/\n   Snippet 5\n\n"));
    EXPECT_TRUE(pages.model.requests().empty());
    // The same engine now finds nothing. Saving was asked for, and still no memory is made: an
    // empty search leaves no entry saying that nothing was found.
    pages.hits = 0;
    EXPECT_EQ(runInForm(QStringLiteral("WebSearchIntent"), {{"query", QStringLiteral("nothing")}, {"saveToMemory", true}}),
              u"No search results found for 'nothing'.");
    EXPECT_TRUE(pages.model.requests().empty());
    EXPECT_TRUE(memories().empty());
}

// With a key the model summarises the list (its prompt read from the scripted server), and the
// summary is what memory keeps; without a summary the list is.
TEST_F(AppRootIntentsTest, WebSearchWithAKeySummarisesAndSavesTheSummary) {
    WebSearchPages pages;
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), pages.model.url(QStringLiteral("/v1")));
    searchEngine = pages.searchEngine();
    launchWithKey(QStringLiteral("sk-test-key"), QStringLiteral("openai"));
    EXPECT_EQ(runInForm(QStringLiteral("WebSearchIntent"),
                        {{"query", QStringLiteral("pellix")}, {"maxResults", 2}, {"saveToMemory", true}}),
              u"Site 1 says so [Title 1].");
    ASSERT_EQ(pages.model.requests().size(), 1u);
    // Message 0 of the request is the system prompt and message 1 the user's text with the
    // results.
    const auto body = nlohmann::json::parse(pages.model.requests()[0].body.toStdString());
    // The results go out fenced as web search data, the rules after the summary's prompt.
    const QString sent = QString::fromStdString(body["messages"][1]["content"]);
    // The guard is rebuilt from the text that was sent, so that the expected strings are fenced in
    // the same way as the real ones. If the sent text had no fence to recover, the assertion would
    // stop the test here.
    const auto guard = PromptGuard::recovering(sent);
    ASSERT_TRUE(guard) << sent.toStdString();
    EXPECT_EQ(QString::fromStdString(body["messages"][0]["content"]),
              guard->systemPrompt(QStringLiteral("Summarize these search results into a clear, concise answer. Cite sources "
                                                 "with [Source Title] format.")));
    EXPECT_EQ(sent, QStringLiteral("Query: pellix\n\nSearch Results:\n") + guard->wrap(WebSearchPages::two(), UntrustedKind::webSearch()));
    // The memory may be saved after the form has its result, so it is polled for. It is headed by
    // the query, and its body is the model's summary, not the list the summary came from.
    ASSERT_TRUE(test::runUntil([&] { return memories().size() == 1; }));
    EXPECT_EQ(memories()[0]->content(), u"Search: pellix\n\nSite 1 says so [Title 1].");
    EXPECT_EQ(memories()[0]->category(), u"fact");

    // With the summary turned off the list itself is the value and the memory. The model's request
    // count is still 1 at the end, which shows that the key alone does not bring the model in.
    EXPECT_EQ(runInForm(QStringLiteral("WebSearchIntent"), {{"query", QStringLiteral("listed")}, {"maxResults", 2},
                                                             {"summarize", false}, {"saveToMemory", true}}),
              WebSearchPages::two());
    ASSERT_TRUE(test::runUntil([&] { return memories().size() == 2; }));
    const auto stored = memories();
    // Looks through all entries instead of taking the second, as the fetch asks for no order.
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto &m) {
        return m->content() == QStringLiteral("Search: listed\n\n") + WebSearchPages::two();
    }));
    EXPECT_EQ(pages.model.requests().size(), 1u);
}

// Ollama needs no key: picked as the provider, it summarises at its own address, with no
// consent asked.
TEST_F(AppRootIntentsTest, WebSearchSummarisesOnOllamaWithoutAKey) {
    WebSearchPages pages;
    // Set to the server's root and not to /v1, since Ollama's own path, /api/chat, is added to it.
    defaults->setValue(QStringLiteral("providers.endpoint.ollama"), pages.model.url(QStringLiteral("/")));
    searchEngine = pages.searchEngine();
    // Plain launch(): neither key nor consent is given. A model's answer in the reply therefore
    // shows that choosing Ollama needs neither of them for a summary.
    launch();
    const auto found = perform(QStringLiteral("WebSearchIntent"),
                               {{"query", QStringLiteral("pellix")}, {"maxResults", 2}, {"provider", QStringLiteral("ollama")}});
    ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    EXPECT_EQ(found.arguments().at(0).toString(), u"Ollama read Title 1.") << found.arguments().at(0).toString().toStdString();
    ASSERT_EQ(pages.model.requests().size(), 1u);
    EXPECT_EQ(pages.model.requests()[0].target, "/api/chat");
    const auto body = nlohmann::json::parse(pages.model.requests()[0].body.toStdString());
    const QString sent = QString::fromStdString(body["messages"][1]["content"]);
    const auto guard = PromptGuard::recovering(sent);
    ASSERT_TRUE(guard) << sent.toStdString();
    EXPECT_EQ(sent, QStringLiteral("Query: pellix\n\nSearch Results:\n") + guard->wrap(WebSearchPages::two(), UntrustedKind::webSearch()));
}

// A failing engine and a summary without consent both come back as the search's failure, with
// nothing asked of the model and nothing kept.
TEST_F(AppRootIntentsTest, WebSearchFailuresComeBackAsTheSearchsFailure) {
    WebSearchPages pages;
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), pages.model.url(QStringLiteral("/v1")));
    searchEngine = pages.searchEngine();
    launchWithKey(QStringLiteral("sk-test-key"), QStringLiteral("openai"));
    // launchWithKey() has granted consent, so it is taken back here. The key stays stored, which
    // leaves the missing consent as the one reason for the summary to fail.
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->revokeConsent();

    const QString refused = runInForm(QStringLiteral("WebSearchIntent"), {{"query", QStringLiteral("pellix")}, {"saveToMemory", true}});
    // The expected text is built from the consent error itself, so it follows that error's
    // wording. It arrives as the intent's value, with no reason line added, as runInForm() would
    // do for an error of the form.
    EXPECT_EQ(refused, QStringLiteral("Search failed: ") +
                           budget::AIConsentManager::ConsentRequiredError(QStringLiteral("openai")).errorDescription());
    // The search itself went out: consent is asked for the model and not for the engine. The
    // results are not shown in place of the summary, unlike the case with no key.
    EXPECT_EQ(pages.engine.requests().size(), 1u);

    pages.failing = true;
    const QString failed = runInForm(QStringLiteral("WebSearchIntent"), {{"query", QStringLiteral("pellix")}, {"saveToMemory", true}});
    EXPECT_TRUE(failed.startsWith(u"Search failed: ")) << failed.toStdString();
    // There has to be a reason after the prefix. The next check makes sure that no result from the
    // page is part of it.
    EXPECT_GT(failed.size(), QStringLiteral("Search failed: ").size());
    EXPECT_FALSE(failed.contains(u"Title")) << failed.toStdString();
    EXPECT_EQ(pages.engine.requests().size(), 2u);
    EXPECT_TRUE(pages.model.requests().empty());
    EXPECT_TRUE(memories().empty());
}

// The ask on llama-server, spoken to as "openai" and as "anthropic": each answers through its
// own adapter, with no failure text.
TEST_F(AppRootIntentsTest, TheAskAnswersFromLlamaServerAsOpenAIAndAnthropic) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    // The two adapters take their addresses differently: the OpenAI one includes /v1, the
    // Anthropic one is the server's bare address.
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), peer.baseUrl().toString() + QStringLiteral("/v1"));
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), peer.baseUrl().toString());
    launchWithKeys({{QStringLiteral("openai"), QStringLiteral("sk-local")}, {QStringLiteral("anthropic"), QStringLiteral("sk-local")}});

    for (const char *provider : {"openai", "anthropic"}) {
        const auto asked = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("Say hello.")},
                                                                     {"provider", QString::fromLatin1(provider)},
                                                                     {"modelName", peer.modelName()}});
        // A real model words its answer freely, so the test asks only for a text that is not empty
        // and is not the failure sentence, which would also arrive as a normal reply.
        ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << provider << asked.errorMessage().toStdString();
        const QString value = asked.arguments().at(0).toString();
        EXPECT_FALSE(value.startsWith(u"AI request failed")) << provider << ": " << value.toStdString();
        EXPECT_FALSE(value.isEmpty()) << provider;
    }
}

// A chat given to the ask: the prompt and the answer join it, and its chat screen lists both.
TEST_F(AppRootIntentsTest, AChatGivenToTheAskShowsBothMessagesInItsChatScreen) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"Lisbon, in May."},"finish_reason":"stop"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    launchWithKey(QStringLiteral("sk-test-key"), QStringLiteral("openai"));
    auto thread = store::ChatThread::make();
    thread->setTitle(QStringLiteral("Trip plans"));
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save());

    // The chat is given by its id. The lock is off here; while it is on, this parameter would have
    // the ask refused.
    const auto asked = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("Where and when?")},
                                                                 {"provider", QStringLiteral("openai")},
                                                                 {"thread", thread->id()}});
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    EXPECT_EQ(asked.arguments().at(0).toString(), u"Lisbon, in May.");

    root->mainWindow()->selectThread(thread->id());
    chatwindow::MacChatView *screen = nullptr;
    // The cast is repeated until it succeeds, because the chat screen may not be there yet when
    // the thread has just been selected. The assignment inside the condition keeps the screen for
    // the steps below.
    ASSERT_TRUE(test::runUntil([&] { return (screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); }));
    auto *rows = screen->messages();
    // Exactly two rows, the prompt first and the answer second. Waiting for the count allows the
    // screen to load its messages after it has opened.
    ASSERT_TRUE(test::runUntil([&] { return rows->rowCount() == 2; })) << rows->rowCount();
    const auto content = [&](int row) {
        return rows->data(rows->index(row), chatwindow::ChatMessageListModel::ContentRole).toString();
    };
    EXPECT_EQ(content(0), u"Where and when?");
    EXPECT_TRUE(rows->data(rows->index(0), chatwindow::ChatMessageListModel::IsUserRole).toBool());
    EXPECT_EQ(content(1), u"Lisbon, in May.");
    // The answer's row names the actions, not Siri.
    const QString answerId = rows->data(rows->index(1), chatwindow::ChatMessageListModel::MessageIdRole).toString();
    EXPECT_EQ(screen->rowActions()->row(answerId).value(QStringLiteral("agentName")).toString(), u"Pellix Action");
}

// The real command line asking llama-server through the root three times: each answer goes to
// the terminal, and the store keeps of each only the tokens llama-server reported, as a usage row
// of no chat and no content.
TEST_F(AppRootIntentsTest, ThreeCommandLineAsksLeaveOnlyTheirUsageRows) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), peer.baseUrl().toString() + QStringLiteral("/v1"));
    launchWithKey(QStringLiteral("sk-local"), QStringLiteral("openai"));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    // The clients run one after another, each to its end, so the three rows counted below come
    // from three separate processes. The state is polled because the root answering them shares
    // this thread.
    for (int run = 0; run < 3; ++run) {
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--ask"), QStringLiteral("Say hello."),
                                                         QStringLiteral("provider=openai"),
                                                         QStringLiteral("modelName=") + peer.modelName()});
        ASSERT_TRUE(client.waitForStarted(5000));
        ASSERT_TRUE(test::runUntil([&] { return client.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
        const QString answer = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
        ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
        EXPECT_FALSE(answer.isEmpty());
        EXPECT_FALSE(answer.startsWith(u"AI request failed")) << answer.toStdString();
    }
    // All messages are fetched without a filter, so three rows for three asks leave no room for a
    // saved prompt or answer. The model's name is kept with the tokens, which is what a price can
    // be worked out from.
    const auto all = root->context().fetch(store::FetchDescriptor<store::ChatMessage>());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 3u);
    for (const auto &m : *all) {
        EXPECT_FALSE(m->thread());
        EXPECT_TRUE(m->content().isEmpty()) << m->content().toStdString();
        EXPECT_EQ(m->providerModel(), peer.modelName());
        EXPECT_GT(m->totalTokens().value_or(0), 0);
    }
}

// Asks from the real command line spend under the monthly cap as a chat does: an answer's tokens
// are counted in the month's spend, and once it reaches the cap the next asks are refused without
// a request. The counts a user reads (the backup's summary, the export's answer, the chat query's
// rows) stay those of the chats.
TEST_F(AppRootIntentsTest, CommandLineAsksSpendUnderTheCapAndStopThere) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return millionTokenAnswer(); });
    // With a cap of $1 the first ask goes out, as nothing has been spent. Its answer costs $2.50,
    // so asks 2, 3 and 4 find the spend over the cap and the server's count stays at 1.
    launchWithOpenAIAt(server, 1.0);
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T-1"));
    thread->setTitle(QStringLiteral("Trip plans"));
    // This message has no token counts, so it adds nothing to the spend. It is here for the counts
    // a user reads, which must go on saying one chat and one message.
    thread->appendMessage(store::ChatMessage::make(QStringLiteral("T-1-m"), store::MessageRole::user, QStringLiteral("Where to?"),
                                                   store::currentDate()));
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save().has_value());

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    for (int ask = 1; ask <= 4; ++ask) {
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--ask"), QStringLiteral("Question %1?").arg(ask),
                                                         QStringLiteral("provider=openai"), QStringLiteral("modelName=gpt-4o")});
        ASSERT_TRUE(client.waitForStarted(5000));
        ASSERT_TRUE(test::runUntil([&] { return client.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
        const QString out = QString::fromUtf8(client.readAllStandardOutput());
        const QString err = QString::fromUtf8(client.readAllStandardError());
        // Only the first ask may succeed. The others must name the budget and say that nothing was
        // sent; the request count is checked after each ask, so a failure tells which one got
        // through.
        if (ask == 1) {
            EXPECT_EQ(client.exitCode(), 0) << err.toStdString();
            EXPECT_EQ(out, u"Forty-two.\n");
        } else {
            EXPECT_EQ(client.exitCode(), 1) << "ask " << ask << ": " << out.toStdString();
            EXPECT_TRUE(err.contains(u"monthly budget") && err.contains(u"Nothing was sent")) << "ask " << ask << ": " << err.toStdString();
        }
        EXPECT_EQ(server.requests().size(), 1u) << "ask " << ask << " reached the provider";
    }
    // A usage row is found by having no chat. The message in "Trip plans" has one and is left out,
    // so exactly one row remains, from the one ask that was answered.
    const auto usage = *root->context().fetch(
        store::FetchDescriptor<store::ChatMessage>(store::Predicate::isNull(QStringLiteral("thread"))));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_TRUE(usage[0]->content().isEmpty());
    EXPECT_EQ(usage[0]->providerType(), u"openai");
    EXPECT_EQ(usage[0]->providerModel(), u"gpt-4o");
    EXPECT_EQ(usage[0]->promptTokens(), 1'000'000);
    // A separate reader over the same store, so the sum comes from the saved rows and not from a
    // figure the root holds. Counting from 0 takes in all of them: 1,000,000 prompt tokens make
    // $2.50.
    budget::StoreMonthSpend spend(root->context().container(), nullptr, budget::EmptyPriceBook::instance());
    EXPECT_NEAR(spend.spendSince(0), 2.5, 1e-9);

    std::unique_ptr<dataportability::BackupExportViewModel> backup(root->dataPortability()->makeBackupExport());
    backup->start();
    ASSERT_TRUE(test::runUntil([&] { return backup->phaseName() != "working"; }, std::chrono::seconds(120)));
    ASSERT_EQ(backup->phaseName(), "done") << backup->failedMessage().toStdString();
    // The store holds two message rows by now, the chat's and the ask's usage, and the summary
    // still has to say one. The phase is checked first, as a failed backup would also have left
    // "working".
    EXPECT_TRUE(backup->doneSummary().startsWith(u"1 chat, 1 message, ")) << backup->doneSummary().toStdString();
    EXPECT_TRUE(backup->close());

    const auto exported = perform(QStringLiteral("ExportChatIntent"), {{"chat", QStringLiteral("T-1")}});
    ASSERT_EQ(exported.type(), QDBusMessage::ReplyMessage) << exported.errorMessage().toStdString();
    EXPECT_EQ(exported.arguments().at(1).toString(), u"Exported 'Trip plans' (1 message, markdown)");
    const auto offered = call(QStringLiteral("SuggestedEntities"), {QStringLiteral("ChatThreadQuery")});
    ASSERT_EQ(offered.type(), QDBusMessage::ReplyMessage) << offered.errorMessage().toStdString();
    const auto rows = qdbus_cast<QList<intentservice::EntityListing>>(offered.arguments().at(0));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].subtitle.startsWith(u"1 message \u00B7 ")) << rows[0].subtitle.toStdString();
}

// Ten asks at once each read the spend before any answer's usage is saved: they are let out
// one at a time, so the month's spend passes the cap by one answer at most, whatever the cap.
TEST_F(AppRootIntentsTest, TenAsksAtOnceSpendTheCapAndOneAnswerAtMost) {
    test::ScriptedServer server;
    // The delay keeps the first answer out while the other clients arrive, so they do meet at the
    // gate. Without it each ask could finish before the next one came, and the test would pass
    // with no queue at all.
    server.setHandler([](const test::ReceivedRequest &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // answers come while asks still arrive
        return millionTokenAnswer();
    });
    launchWithOpenAIAt(server);
    budget::StoreMonthSpend spend(root->context().container(), nullptr, budget::EmptyPriceBook::instance());
    struct Round {
        double budgetUSD;
        int reachedInAll;  // $2.50 an answer, until the spend is at the cap
    };
    // $5: 2.50, 5.00. Then $11: 7.50, 10.00, 12.50.
    for (const Round round : {Round{5.0, 2}, Round{11.0, 5}}) {
        defaults->setValue(QStringLiteral("monthlyBudgetUSD"), round.budgetUSD);
        const int before = asksReached(server);
        AskClients asks;
        asks.start(bus.address, 10);
        const auto [answered, refused] = asks.finish();
        EXPECT_EQ(asksReached(server), round.reachedInAll) << "cap " << round.budgetUSD;
        EXPECT_EQ(answered, round.reachedInAll - before) << "cap " << round.budgetUSD;
        EXPECT_EQ(answered + refused, 10);
        const double spent = spend.spendSince(0);
        EXPECT_NEAR(spent, 2.5 * double(asksReached(server)), 1e-9);
        // The spend without its last answer has to be under the cap. In the second round that is
        // 12.50 - 2.50 = 10.00, under 11; a second answer let out beside the last would make it
        // 12.50 and fail.
        EXPECT_LT(spent - 2.5, round.budgetUSD) << "more than one answer past the cap";
    }
    // Each ask has left the lane, the refused ones included. A place kept by a finished ask would
    // hold up those that come later.
    EXPECT_EQ(root->budgetGate()->paidLane().inFlight(), 0);
}

// Asks that arrive while a chat's reply is out wait for its tokens, then go one at a time: the
// month passes the cap by one answer at most, the reply's or one ask's.
TEST_F(AppRootIntentsTest, AsksBesideAChatsReplyWaitForItsTokens) {
    test::ScriptedServer server;
    std::atomic<bool> replyGoes{false};
    server.setHandler([&replyGoes](const test::ReceivedRequest &r) {
        // The chat asks for a stream and the asks do not, so this one field tells them apart. The
        // asks are answered at once, while the chat's reply is held back below.
        if (!nlohmann::json::parse(r.body.toStdString(), nullptr, false).value("stream", false)) return millionTokenAnswer();
        // Shared between the calls of the feed: the first call sends the whole reply, and the
        // second finds the flag set and ends the stream.
        auto sent = std::make_shared<bool>(false);
        return std::move(test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
                             .feed([&replyGoes, sent]() -> std::optional<QByteArray> {
                                 if (*sent) return std::nullopt;
                                 // Holds the reply until the test lets it go, for 12,000 turns of
                                 // 10 ms, two minutes, at most. The limit keeps a failed test from
                                 // leaving the server waiting for good.
                                 for (int i = 0; i < 12'000 && !replyGoes.load(); ++i)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 *sent = true;
                                 const nlohmann::json text = {{"choices", {{{"index", 0}, {"delta", {{"content", "Hello."}}}}}}};
                                 // The token counts come in the last event, with the finish
                                 // reason. Until it is sent nobody can tell what the reply costs,
                                 // and that is the gap in which the asks have to wait.
                                 const nlohmann::json end = {
                                     {"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
                                     {"usage", {{"prompt_tokens", 1000000}, {"completion_tokens", 0}, {"total_tokens", 1000000}}}};
                                 return "data: " + QByteArray::fromStdString(text.dump()) + "\n\ndata: " +
                                        QByteArray::fromStdString(end.dump()) + "\n\ndata: [DONE]\n\n";
                             })
                             .endChunks());
    });
    launchWithOpenAIAt(server);
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T-2"));
    thread->setTitle(QStringLiteral("Greetings"));
    // The chat uses the same provider and model as the asks, so its reply costs the same $2.50 and
    // both count against the same cap.
    thread->setSelectedProviderId(QStringLiteral("openai"));
    thread->setSelectedModel(QStringLiteral("gpt-4o"));
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save().has_value());
    auto chat = root->chats().live(thread);
    const auto &lane = root->budgetGate()->paidLane();
    budget::StoreMonthSpend spend(root->context().container(), nullptr, budget::EmptyPriceBook::instance());
    struct Round {
        double budgetUSD;
        int answered;  // of five asks, once the reply's $2.50 is counted
    };
    // $1: the reply alone passes it. $6: 2.50 + 2.50 from the reply, one ask to 7.50.
    int round = 0;
    // With a cap of $1 the reply goes out at $0 and ends at $2.50, so all five asks are refused.
    // With $6 the second reply brings the spend to $5.00, one ask goes out and makes it $7.50, and
    // the other four are refused.
    for (const Round r : {Round{1.0, 0}, Round{6.0, 1}}) {
        ++round;
        defaults->setValue(QStringLiteral("monthlyBudgetUSD"), r.budgetUSD);
        // Set back before the message is sent; otherwise the second round's reply would come at
        // once and there would be nothing to wait for.
        replyGoes = false;
        // The number makes the text new in each round. The wait below searches all requests so
        // far, and with the same words it would be satisfied by the first round's request.
        const QByteArray said = "Hello there " + QByteArray::number(round);
        chat->setInputText(QString::fromLatin1(said));
        chat->sendMessage();
        ASSERT_TRUE(chat->isGenerating());
        // The asks start only when the chat's request has reached the server, so the reply is
        // surely under way before the first of them arrives.
        ASSERT_TRUE(test::runUntil(
            [&] {
                const auto all = server.requests();
                return std::any_of(all.begin(), all.end(), [&](const auto &q) { return q.body.contains(said); });
            },
            std::chrono::seconds(60)));

        const int before = asksReached(server);
        AskClients asks;
        asks.start(bus.address, 5);
        // Ends in either case: an ask has slipped out, or all five are queued. The check after it
        // tells which, so a failure shows at once instead of after the full minute.
        EXPECT_TRUE(test::runUntil([&] { return asksReached(server) > before || lane.waiting() == 5; }, std::chrono::seconds(60)));
        EXPECT_EQ(asksReached(server), before) << "cap " << r.budgetUSD << ": asks went out while the reply's tokens were unknown";
        // From here the reply's tokens become known. Its end is waited for before the clients are,
        // as their turn comes only after it.
        replyGoes = true;
        ASSERT_TRUE(test::runUntil([&] { return !chat->isGenerating(); }, std::chrono::seconds(60)));
        const auto [answered, refused] = asks.finish();
        EXPECT_EQ(answered, r.answered) << "cap " << r.budgetUSD;
        EXPECT_EQ(refused, 5 - r.answered) << "cap " << r.budgetUSD;
        EXPECT_EQ(asksReached(server), before + r.answered) << "cap " << r.budgetUSD;
        // The round number is also the number of replies so far, each at the price of one ask: 2.5
        // × (1 + 0) = 2.50 after the first round and 2.5 × (2 + 1) = 7.50 after the second.
        EXPECT_NEAR(spend.spendSince(0), 2.5 * (round + asksReached(server)), 1e-9) << "cap " << r.budgetUSD;
        EXPECT_EQ(lane.inFlight(), 0);
    }
}

// The real command line asking the root: killed while the model's reply is still to come, its
// run stops and the model's connection is closed.
TEST_F(AppRootIntentsTest, AKilledCommandLineClientStopsItsRunAgainstTheRoot) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        // Sends the head of a reply and then nothing, so the run stays open until one side closes
        // the connection.
        return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).silence();
    });
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    launchWithKey(QStringLiteral("sk-test-key"), QStringLiteral("openai"));
    QProcess client;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--ask"), QStringLiteral("Take your time."),
                                                     QStringLiteral("provider=openai")});
    ASSERT_TRUE(client.waitForStarted(5000));
    // The kill has to come in the middle of the run. One request received and one connection open
    // show that the ask has passed through the root to the model.
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 1 && server.openConnections() == 1; },
                               std::chrono::seconds(60)))
        << client.readAllStandardError().toStdString();
    // A killed process cannot say goodbye, so the root can learn of it only from the client's bus
    // connection going away.
    client.kill();
    ASSERT_TRUE(client.waitForFinished(5000));
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }, std::chrono::seconds(30)));
    // Still one request: the stopped run was not tried again.
    EXPECT_EQ(server.requests().size(), 1u);
}

// The real command line against a real `pellix --background` on the private bus, in a home of
// its own. The ask goes to Ollama, which needs no key: no Secret Service runs on this bus, so
// the background Pellix has no keychain to read one from. Killed while the reply is still to
// come, the client's run stops and the model's connection closes; Pellix keeps serving.
TEST_F(AppRootIntentsTest, AKilledCommandLineClientStopsItsRunInABackgroundPellix) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &r) {
        // Anything else Pellix asks Ollama at launch is answered and closed, so the only
        // connection left open is the chat's.
        if (r.target != "/api/chat") return std::move(test::Reply::text(404, "{}").close());
        return test::Reply::chunkedHead(200, {{"Content-Type", "application/x-ndjson"}}).silence();
    });
    // Counts the chat requests alone, since Pellix may ask this server other things at launch.
    const auto chats = [&] {
        const auto all = server.requests();
        return std::count_if(all.begin(), all.end(), [](const auto &r) { return r.target == "/api/chat"; });
    };
    ASSERT_TRUE(bus.start());
    // Declared before the processes and the scope guard, so the folder is removed only after the
    // background Pellix has been stopped.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dataRoot = home.filePath(QStringLiteral("data"));
    const QString runtime = home.filePath(QStringLiteral("run"));
    // Both folders exist before Pellix starts: one receives the settings file below, the other
    // serves as its runtime directory.
    ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(dataRoot + QStringLiteral("/support")));
    ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(runtime));
    {
        // The settings are written and synced, and the object is gone, before the other process
        // reads the file. This is the only way to hand it the address, as it shares no memory with
        // the test.
        platform::SettingsDefaults settings(dataRoot + QStringLiteral("/support/settings.ini"));
        settings.setValue(QStringLiteral("providers.endpoint.ollama"), server.url(QStringLiteral("/")));
        settings.sync();
    }
    auto env = QProcessEnvironment::systemEnvironment();
    // Moves each place where Pellix could keep or look for something under the temporary home, so
    // the run neither reads nor changes the user's own data. The offscreen platform lets it start
    // without a display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    env.insert(QStringLiteral("PELLIX_DATA_ROOT"), dataRoot);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess pellix;
    pellix.setProcessEnvironment(env);
    // Output and errors go into one stream, so the readAll() in the failure messages shows both in
    // order.
    pellix.setProcessChannelMode(QProcess::MergedChannels);
    pellix.start(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--background")});
    ASSERT_TRUE(pellix.waitForStarted(5000));
    // Also runs when an ASSERT leaves the test early, so no background Pellix is left behind. It
    // asks the process to end first and kills it if that takes more than 10 seconds.
    const auto stopPellix = qScopeGuard([&] {
        pellix.terminate();
        if (!pellix.waitForFinished(10000)) {
            pellix.kill();
            pellix.waitForFinished(5000);
        }
    });
    // A started process is not yet one that serves. The name on the bus shows that the intents can
    // be reached, and without this wait the client might find nobody to ask.
    ASSERT_TRUE(test::runUntil([&] { return bus.client->interface()->isServiceRegistered(intentservice::serviceName).value(); },
                               test::localRunLimit))
        << pellix.readAll().toStdString();

    QProcess client;
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--ask"), QStringLiteral("Take your time."),
                                                     QStringLiteral("provider=ollama")});
    ASSERT_TRUE(client.waitForStarted(5000));
    // With the other connections closed by the handler, one open connection beside one chat
    // request must be the chat's own, so its closing later can be put down to the stopped run.
    ASSERT_TRUE(test::runUntil([&] { return chats() == 1 && server.openConnections() == 1; }, std::chrono::seconds(60)))
        << client.readAllStandardError().toStdString() << pellix.readAll().toStdString();
    client.kill();
    ASSERT_TRUE(client.waitForFinished(5000));
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(chats(), 1);

    // Still serving: the list answers, and the bus still names Pellix's process as the owner.
    EXPECT_EQ(pellix.state(), QProcess::Running);
    // The fixture has no root in this test, so the reply can come only from the separate process.
    // The owner's process id is then compared, which rules out a Pellix started again in its
    // place.
    const auto listed = call(QStringLiteral("Intents"), {});
    EXPECT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    EXPECT_EQ(bus.client->interface()->servicePid(intentservice::serviceName).value(), quint32(pellix.processId()));
}
