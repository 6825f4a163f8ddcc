// The included provider through the assembled root: the client the factory hands out while
// nothing is installed, and, against the reference account server with a signed-in user, a chat
// on "pellix_included" from the consent notice to the streamed reply (once with llama-server
// upstream), declining, a used-up allowance, a chat closed during its preflight, and the consent
// shared with Privacy & Data and the background policy.
#include "Pellix_Mac/approot.h"

#include "accountserverpeer.h"
#include "accountviews/pluscontentviewmodel.h"
#include "accountviews/plusview.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "budget/aiconsentmanager.h"
#include "budget/backgroundaipolicy.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "discussion/discussionmodel.h"
#include "includedai/includedaiconsent.h"
#include "includedai/includedaihost.h"
#include "includedaibase/includedai.h"
#include "peers/llama/llamaserverpeer.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/providernames.h"
#include "support/privatesessionbus.h"
#include "support/testsupport.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace pellix;
using includedai::IncludedAIProblem;

namespace {

// Wraps next() in a task that test::await can drive. An error thrown by the stream passes through
// co_await to the caller, and the stream is held by reference, so it must outlive the wait.
QCoro::Task<std::optional<llm::LLMEvent>> nextOf(async::AsyncStream<llm::LLMEvent> &stream) {
    co_return co_await stream.next();
}

// With no deployment in the environment the factory must still hand out a client for the id: the
// refusal comes from its stream, not from a null client.
TEST(AppRootIncludedAI, BeforeAnyInstallTheProvidersClientEndsAtOnceWithBuildOff) {
    auto root = test::makeRoot(test::privateEnvironment());
    EXPECT_FALSE(root->includedAIHost()->service()) << "no account tier, no service";
    const auto factory = root->discussionModels().clientFactory;
    ASSERT_TRUE(factory);
    // Whatever base address a chat carries, and whatever key.
    for (const std::optional<QString> &base : {std::optional<QString>(), std::optional<QString>(QStringLiteral("https://x.test/"))}) {
        auto client = factory(QStringLiteral("pellix_included"), base);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->providerId(), QStringLiteral("pellix_included"));
        auto stream = client->stream(llm::LLMRequest{}, QStringLiteral("sk-ignored"));
        // Kept outside the try so that the checks run after it, whichever way the stream ended.
        std::optional<includedai::IncludedAIError> error;
        bool event = false;
        try {
            // An event ahead of the error would make this true, so the error has to be the first
            // thing the stream gives. A stream that merely ended would leave both variables unset
            // and fail below.
            event = test::await(nextOf(stream)).has_value();
        } catch (const includedai::IncludedAIError &e) {
            error = e;
        }
        EXPECT_FALSE(event);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->problem(), includedai::IncludedAIProblem::buildOff);
        EXPECT_FALSE(error->requestId());
    }
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

// Runs the assembled root against a local account server with one user signed in. The tests steer
// the server through peer.control and count what reached it, while the chat is driven through its
// view model. The root is declared last and so destroyed first, ahead of the peer and the defaults
// it was built on.
class AppRootIncludedChat : public ::testing::Test {
protected:
    // The order matters: the peer must be running before its deployment is read, the deployment
    // must be in the environment before the root is made, and signing in needs the root's runtime.
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"creditsEnabled", true}}}}}})) << peer.errorString().toStdString();
        // The fixture keeps its own pointer to these defaults, so a test can read what the root
        // stored and change a setting while it runs.
        auto environment = test::privateEnvironment(defaults);
        environment.plusDeployment = peer.deployment();
        // Reports success without opening a browser.
        environment.openURL = [](const QUrl &) { return true; };
        // Empty unless a derived fixture filled it in before calling this SetUp.
        environment.sessionBus = sessionBus;
        root = test::makeRoot(std::move(environment));
        ASSERT_TRUE(root->plusHost()->runtime());
        ASSERT_TRUE(service()) << "installed with the account tier";
        // An ASSERT inside a helper returns from that helper alone; the wrapper is what stops
        // SetUp when signing in has failed.
        ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("person@example.test")));
        // The flags may not be fetched yet: the preflight asks for them when it needs them.
        ASSERT_TRUE(test::runUntil([&] { return service()->inputs().signedIn; }, std::chrono::seconds(20)));
    }
    void TearDown() override {
        // googletest calls TearDown even when SetUp failed, and then the root may not have been
        // made.
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // Asked of the host at each call instead of being stored. The callers dereference it
    // unchecked, which SetUp's assertion allows.
    std::shared_ptr<includedai::IncludedAIService> service() const { return root->includedAIHost()->service(); }
    void signIn(const QString &address) {
        auto runtime = root->plusHost()->runtime();
        ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address, std::chrono::seconds(20)));
        // Waits for this very address, so a user signed in earlier under another one would not end
        // the wait.
        ASSERT_TRUE(test::runUntil([&] { return runtime->state().user && runtime->state().user->email == address; },
                                   std::chrono::seconds(20)));
    }
    // Makes a thread on the given provider and saves it before a view model is opened on it. The
    // save is checked with EXPECT because ASSERT needs a function that returns void.
    std::shared_ptr<store::ChatThread> includedChat(const QString &provider = QStringLiteral("pellix_included")) {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Chat"));
        thread->setSelectedProviderId(provider);
        thread->setSelectedModel(QStringLiteral("pellix-included"));
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        return thread;
    }
    // A running total for the life of the peer, not for one chat: a test that sends twice expects
    // 1 and then 2.
    size_t chatRequests() { return peer.requests(QStringLiteral("POST /v1/ai/chat")).size(); }
    // A turn adds two messages, the user's and the reply, so callers pass 2 after the first turn
    // and 4 after the second. The count alone is not enough, as the reply's message may be there
    // while its text is still streaming.
    bool replied(const std::shared_ptr<store::ChatThread> &thread, const std::shared_ptr<chat::ChatViewModel> &chat, qsizetype messages) {
        return test::runUntil([&] { return thread->messages().size() == messages && !chat->isGenerating(); }, std::chrono::seconds(60));
    }
    QString lastReply(const std::shared_ptr<store::ChatThread> &thread) {
        const auto messages = thread->messages();
        return messages.isEmpty() ? QString() : messages.back()->content();
    }
    // Consent is recorded only for the notice of an available provider with a known processor:
    // opening the provider fetches the account's flags and reads the usage, as its screen does.
    void agreeAsTheScreenWould() {
        // Must come first: the version asked for below depends on the processor, which is learned
        // here.
        test::await(service()->onOpen());
        ASSERT_TRUE(service()->state().visible());
        const auto version = service()->requiredConsentVersion();
        ASSERT_TRUE(version);
        // The consent is granted for the version just read, and the state has to show it without
        // another wait.
        service()->grantConsent(*version);
        ASSERT_TRUE(service()->state().consented);
    }
    budget::AIConsentManager *cloudConsent() const { return qobject_cast<budget::AIConsentManager *>(root->consentObject()); }

    test::AccountServerPeer peer;
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::optional<QDBusConnection> sessionBus;  // the intents' bus, when a test serves them
    std::unique_ptr<app::AppRoot> root;
};

TEST_F(AppRootIncludedChat, TheNoticeHoldsTheFirstSendAndAgreeingSendsItOnce) {
    auto thread = includedChat();
    auto chat = root->chats().live(thread);
    EXPECT_TRUE(chat->usesIncludedAI());
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    // The preflight runs before the notice can be shown, so the flag is waited for.
    ASSERT_TRUE(test::runUntil([&] { return chat->includedAI().showConsent; }, std::chrono::seconds(20)));
    EXPECT_EQ(chat->includedAI().problem, IncludedAIProblem::consentNeeded);
    // The held text is not in the thread yet. It goes in once the user agrees, so declining leaves
    // no trace to remove.
    EXPECT_TRUE(thread->messages().isEmpty());
    EXPECT_EQ(chatRequests(), 0u);
    const auto version = service()->requiredConsentVersion();
    // The version names the processor as well as the notice, so agreeing for one company does not
    // cover another.
    ASSERT_EQ(version, u"v1:peer-processor");

    // No second sendMessage follows: agreeing alone must release the held text, and the request
    // count below shows that it went once.
    chat->includedAIConsentAgreed(*version);
    ASSERT_TRUE(replied(thread, chat, 2));
    EXPECT_EQ(lastReply(thread), u"Hello from the peer.");
    EXPECT_EQ(chatRequests(), 1u) << "sent once";
    EXPECT_FALSE(chat->includedAI().problem);
    // What is stored is the version string itself, not a yes or no, so it can be compared with the
    // version required later.
    EXPECT_EQ(defaults->value(includedai::IncludedAIConsentStore::defaultsKey).toString(), *version);

    // Once more with llama-server behind the peer's proxy.
    test::LlamaServerPeer llama;
    ASSERT_TRUE(llama.start()) << llama.errorString().toStdString();
    // Changes the running peer. The same chat and consent carry on, and just the source of the
    // next reply differs.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"ai", {{"upstream", llama.baseUrl().toString().toStdString()},
                                                                {"upstreamModel", llama.modelName().toStdString()}}}}));
    chat->setInputText(QStringLiteral("Say hello."));
    chat->sendMessage();
    // Two turns of two messages each.
    ASSERT_TRUE(replied(thread, chat, 4));
    EXPECT_EQ(chatRequests(), 2u);
    EXPECT_FALSE(lastReply(thread).isEmpty());
    // The model's words cannot be predicted, so the test asks for some text that is not the peer's
    // fixed reply, which shows that the upstream answered.
    EXPECT_NE(lastReply(thread), u"Hello from the peer.");
}

TEST_F(AppRootIncludedChat, DecliningDropsTheSendAndWithdrawingCloudConsentWithdrawsThisOne) {
    auto thread = includedChat();
    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return chat->includedAI().showConsent; }, std::chrono::seconds(20)));
    // Declining closes the notice but leaves the problem in place, so the chat can still say why
    // nothing was sent.
    chat->includedAIConsentDeclined();
    EXPECT_FALSE(chat->includedAI().showConsent);
    EXPECT_EQ(chat->includedAI().problem, IncludedAIProblem::consentNeeded);
    // A request that should not happen cannot be waited for, so one sent by mistake gets 200 ms to
    // arrive before the count is read.
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(chatRequests(), 0u);
    EXPECT_TRUE(thread->messages().isEmpty());

    // Agreed elsewhere, the cloud consent manager and the background policy see it.
    service()->grantConsent(*service()->requiredConsentVersion());
    EXPECT_TRUE(cloudConsent()->permits(QStringLiteral("pellix_included")));
    // The setting stays on to the end of the test, so the policy's refusal after the withdrawal
    // can come only from the missing consent.
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    EXPECT_TRUE(root->backgroundPolicy()->isPermittedNow(QStringLiteral("pellix_included"), *cloudConsent()));

    // Privacy & Data's withdrawal takes this consent with it, and the provider's state says so.
    ASSERT_TRUE(service()->state().consented);
    // The call goes to the cloud consent manager, not to the service, and the service's state must
    // follow before the next line runs.
    cloudConsent()->revokeConsent();
    EXPECT_FALSE(service()->state().consented);
    // The entry has to be gone, not kept with an empty or false value.
    EXPECT_FALSE(defaults->contains(includedai::IncludedAIConsentStore::defaultsKey));
    EXPECT_FALSE(cloudConsent()->permits(QStringLiteral("pellix_included")));
    EXPECT_FALSE(root->backgroundPolicy()->isPermittedNow(QStringLiteral("pellix_included"), *cloudConsent())) << "a standing agent on it does not run";

    // The id is matched exactly.
    auto other = root->chats().live(includedChat(QStringLiteral("Pellix_Included")));
    // This id differs from the real one in its capitals alone, so a comparison that ignored case
    // would fail here.
    EXPECT_FALSE(other->usesIncludedAI());
}

// Spends the allowance with one reply and sends again. The second send must stop at the preflight
// with the date of the reset, leaving the thread and the request count as they were.
TEST_F(AppRootIncludedChat, AUsedUpAllowanceShowsItsProblemAndHoldsNothing) {
    // The first reply takes the whole allowance: 10 + 5 tokens at one micro-USD each.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"ai", {{"allowanceMicroUsd", 15},
                                                                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}}}));
    ASSERT_NO_FATAL_FAILURE(agreeAsTheScreenWould());

    auto thread = includedChat();
    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    ASSERT_TRUE(replied(thread, chat, 2));
    EXPECT_EQ(lastReply(thread), u"Hello from the peer.");
    // The reply can be complete before the service has read the new usage, so this is a wait of
    // its own.
    ASSERT_TRUE(test::runUntil([&] { return service()->state().allowanceUsed(); }, std::chrono::seconds(20)));
    // Kept from before the second send, because the problem checked below carries the same reset
    // date and is compared with it.
    const auto resets = service()->state().allowanceResetsAt();
    ASSERT_TRUE(resets);

    chat->setInputText(QStringLiteral("Again"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return chat->includedAI().problem.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(chat->includedAI().problem, IncludedAIProblem::allowanceUsed(resets));
    EXPECT_FALSE(chat->includedAI().showConsent);
    // Unlike a missing consent, a used-up allowance is not something the user can settle in a
    // sheet, so no text is held for later.
    EXPECT_FALSE(chat->includedAI().pendingRetry) << "nothing waits to be sent";
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(chatRequests(), 1u);
    // "Again" was not added to the thread either.
    EXPECT_EQ(thread->messages().size(), 2);
}

// A long reply in many scripts, raw and escaped, some events with CR LF, sent in pieces cut
// inside lines and between a CR and its LF: the chat holds every delta, in order.
TEST_F(AppRootIncludedChat, ALongReplyInEveryScriptArrivesWholeWhateverItsPieces) {
    ASSERT_NO_FATAL_FAILURE(agreeAsTheScreenWould());
    // The mark and the text after it are two literals because a hex escape takes in as many hex
    // digits as follow: joined, the "a" of "after" would be read as part of the last escape.
    const std::vector<std::string> pieces = {
        "Sure, here is the plan. ", "\xe0\xb9\x81\xe0\xb8\x99\xe0\xb9\x88\xe0\xb8\x99\xe0\xb8\xad\xe0\xb8\x99 ",
        "\xe0\xa4\x9c\xe0\xa4\xbc\xe0\xa4\xb0\xe0\xa5\x82\xe0\xa4\xb0 ", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb\xf0\x9f\x87\xac\xf0\x9f\x87\xa7",
        "\xe1\x9e\x96\xe1\x9e\xb7\xe1\x9e\x8f ", "line\nbreak \"quoted\" back\\slash ", "\xef\xbb\xbf" "after a mark ",
        "\xd8\xa8\xd9\x90\xd8\xa7\xd9\x84 ", "x"};
    std::string body;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        // Steps through the nine pieces by seven. As 7 and 9 share no factor, each piece comes up
        // once in nine turns, in the order 0, 7, 5, 3, 1, 8, 6, 4, 2, which sets different
        // neighbours side by side.
        const std::string &delta = pieces[size_t(i * 7 % int(pieces.size()))];
        expected += delta;
        // Events 0, 5, 10 and so on end with CR LF, the others with LF. The ending is written
        // twice below, since a blank line closes an event.
        const std::string end = i % 5 == 0 ? "\r\n" : "\n";
        // dump() adds the quotes and escapes the newline, quotation marks and backslash inside a
        // piece; a bare newline would otherwise cut the data line in two.
        body += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" + text::Json(delta).dump() + "}}]}" + end + end;
    }
    // One delta written with escapes only.
    body += "data: {\"choices\":[{\"delta\":{\"content\":\"\\u00e9\\ud83d\\ude00\\n\"}}]}\n\n";
    expected += "\xc3\xa9\xf0\x9f\x98\x80\n";
    // The closing event has an empty delta, so nothing is added to the expected text.
    body += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    // Cut at places that fall inside lines and between CR and LF, never inside a character.
    text::Json script = text::Json::array();
    size_t from = 0;
    // The nominal cuts are 997, 5090, 9183 and so on. A shift of one cut does not move the next,
    // because cut grows by itself and from only marks where the last piece ended.
    for (size_t cut = 997; from < body.size(); cut += 4093) {
        // Past the end the cut becomes the body's size, so the last piece takes what is left and
        // from then ends the loop.
        size_t at = std::min(cut, body.size());
        while (at < body.size() && (uchar(body[at]) & 0xC0) == 0x80) ++at;
        // Moves a cut that stands before a lone LF to just after it, while a cut between CR and LF
        // is left alone on purpose. The byte that follows a lone LF is another LF or the "d" of
        // "data", so this step cannot land inside a character.
        if (at < body.size() && body[at] == '\n' && at > 0 && body[at - 1] != '\r' && at + 1 < body.size()) ++at;
        script.push_back({{"raw", body.substr(from, at - from)}});
        // The pause gives each piece the chance to arrive as a read of its own instead of being
        // joined to the next.
        script.push_back({{"pauseMs", 15}});
        from = at;
    }
    ASSERT_TRUE(body.find("\r\n") != std::string::npos);
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"ai", {{"script", script}}}}));

    auto thread = includedChat();
    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("Plan my week"));
    chat->sendMessage();
    ASSERT_TRUE(replied(thread, chat, 2));
    const QString got = lastReply(thread);
    const QString want = QString::fromStdString(expected);
    EXPECT_EQ(got.size(), want.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two very long strings. The
    // lambda runs on failure and gives the first differing index in UTF-16 units.
    EXPECT_TRUE(got == want) << "first difference at " << [&] {
        qsizetype i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        return i;
    }();
    EXPECT_FALSE(chat->includedAI().problem);
}

TEST_F(AppRootIncludedChat, AChatClosedDuringItsPreflightSendsNothing) {
    // Consent is given first, so that a missing agreement cannot be what stops the send.
    ASSERT_NO_FATAL_FAILURE(agreeAsTheScreenWould());
    service()->forget();  // the next preflight must read the usage again
    // The slow answer leaves 1.5 seconds in which the chat can be closed while its preflight is
    // waiting.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"ai", {{"usageDelayMs", 1500}}}}));
    auto thread = includedChat();
    // Opening the provider has already read the usage, so the wait below looks for one reading
    // more than this count.
    const auto readings = peer.requests(QStringLiteral("GET /v1/ai/usage")).size();
    {
        // The test's one reference to the chat lives in this block. Holding it in the outer scope
        // would keep the chat open and let the send go ahead.
        auto chat = root->chats().live(thread);
        chat->setInputText(QStringLiteral("Hello"));
        chat->sendMessage();
        ASSERT_TRUE(test::runUntil([&] { return peer.requests(QStringLiteral("GET /v1/ai/usage")).size() > readings; }));
    }  // the chat closes while the reading runs
    // The service still takes in the answer after the chat has gone. Once it knows the processor,
    // the 300 ms that follow give a wrong send time to show.
    ASSERT_TRUE(test::runUntil([&] { return service()->state().processor.has_value(); }, std::chrono::seconds(20)));
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(chatRequests(), 0u);
    EXPECT_TRUE(thread->messages().isEmpty());
}

}  // namespace

namespace {

// The root's intents on a private session bus, asked by the real command line.
class AppRootIncludedCommandLine : public AppRootIncludedChat {
protected:
    // The exit code starts at -1, so a result that was not filled in does not look like success.
    struct Ran {
        int exitCode = -1;
        QString out, err;
    };
    void SetUp() override {
        ASSERT_TRUE(bus.start());
        // Must be set before the base SetUp, which copies it into the root's environment.
        sessionBus = *bus.server;
        AppRootIncludedChat::SetUp();
    }
    void TearDown() override {
        // The screen was made from the root's settings entries, so it goes first; the base
        // TearDown then still needs a live root to wait on.
        screenView.reset();
        AppRootIncludedChat::TearDown();
        // A derived class's members are destroyed before those of its base. Without this reset the
        // bus would stop while the root still existed.
        root.reset();  // before the bus it serves on
    }
    Ran pellix(const QStringList &arguments) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        // Points the child process at the private bus, where this root serves its intents, instead
        // of the desktop's own.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PELLIX_EXECUTABLE), arguments);
        EXPECT_TRUE(p.waitForStarted(5000));
        // Ends the child's standard input, so a command that reads it sees the end of the file and
        // does not wait for more.
        p.closeWriteChannel();
        // Waits by running the event loop: the root answering the command lives in this process,
        // and a blocking waitForFinished would keep it from replying.
        EXPECT_TRUE(test::runUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // The Pellix Plus screen's feature titles, as its settings entry makes the screen.
    QStringList plusFeatureTitles() {
        auto *entries = qobject_cast<accountviews::PlusSettingsEntries *>(root->plusSettingsObject());
        // Made once and used again by later calls. It gets no parent, so the unique_ptr is its
        // owner.
        if (!screenView) screenView.reset(qobject_cast<accountviews::PlusView *>(entries->makeScreen(nullptr)));
        QStringList titles;
        if (screenView)
            for (const QVariant &row : screenView->content()->features()) titles << row.toMap().value(QStringLiteral("title")).toString();
        return titles;
    }

    test::PrivateSessionBus bus{QStringLiteral("approotincludedcli")};
    std::unique_ptr<accountviews::PlusView> screenView;
};

}  // namespace

// Signed in, with the model picker showing the included provider: the command line lists it by
// its one name and runs an ask on it; signed out, it is neither listed nor run. The Pellix Plus
// screen names it the same.
TEST_F(AppRootIncludedCommandLine, TheProviderThePickerShowsIsListedAndRunByItsOneName) {
    const QString name = store::providerDisplayName(includedai::IncludedAI::providerId);
    ASSERT_EQ(name, u"Pellix Included");
    ASSERT_NO_FATAL_FAILURE(agreeAsTheScreenWould());
    EXPECT_TRUE(plusFeatureTitles().contains(name)) << plusFeatureTitles().join(u", ").toStdString();
    EXPECT_FALSE(plusFeatureTitles().contains(QStringLiteral("Included AI"))) << plusFeatureTitles().join(u", ").toStdString();

    const auto listed = pellix({QStringLiteral("--entities"), QStringLiteral("AIProviderQuery")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // The listing has the id, a tab and the shown name on one line, so this checks that the two
    // belong together.
    EXPECT_TRUE(listed.out.contains(QStringLiteral("pellix_included\t") + name)) << listed.out.toStdString();
    const auto asked = pellix({QStringLiteral("--ask"), QStringLiteral("Hello"), QStringLiteral("provider=pellix_included")});
    EXPECT_EQ(asked.exitCode, 0) << asked.out.toStdString() << asked.err.toStdString();
    // Compares the whole of standard output: the reply and a newline, with no notice or progress
    // text mixed in.
    EXPECT_EQ(asked.out, u"Hello from the peer.\n") << asked.err.toStdString();
    EXPECT_EQ(chatRequests(), 1u);

    root->plusHost()->runtime()->signOut();
    // The command line is answered by this root, so the sign-out has to reach the service before
    // the provider is asked for again.
    ASSERT_TRUE(test::runUntil([&] { return !service()->state().visible(); }, std::chrono::seconds(20)));
    const auto after = pellix({QStringLiteral("--entities"), QStringLiteral("AIProviderQuery")});
    ASSERT_EQ(after.exitCode, 0) << after.err.toStdString();
    EXPECT_FALSE(after.out.contains(QStringLiteral("pellix_included"))) << after.out.toStdString();
    const auto refused = pellix({QStringLiteral("--ask"), QStringLiteral("Hello"), QStringLiteral("provider=pellix_included")});
    // The exit code has to report the refusal too, since a script calling the command may look at
    // nothing else.
    EXPECT_NE(refused.exitCode, 0) << refused.out.toStdString();
    EXPECT_EQ(chatRequests(), 1u) << "nothing more was sent";
}
