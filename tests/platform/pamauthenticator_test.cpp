// PAM through the real library, on the stack run-with-pam-wrapper.sh sets up.
#include "platform/pamauthenticator.h"

#include "support/testsupport.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace pellix::platform;

namespace {

// Answers each field after a short while, as a person typing would, and keeps what it saw.
class RecordingConversation final : public AuthConversation {
public:
    std::optional<QString> password;  // none: leaves the field up for the test to answer
    QStringList prompts, messages, reasons;
    // Kept after the prompt is over so that a test can answer or cancel a field itself and later
    // check that its text was wiped.
    std::vector<std::shared_ptr<AuthPromptReply>> replies;
    bool ended = false;

    void begin(const QString &reason) override { reasons << reason; }
    void askField(const QString &prompt, bool, std::shared_ptr<AuthPromptReply> reply) override {
        prompts << prompt;
        replies.push_back(reply);
        // The delay leaves the prompt open long enough to show whether the event loop still turns.
        // The lambda copies the password and shares the reply, so changing the member or ending
        // the conversation does not affect a pending answer.
        if (password)
            QTimer::singleShot(50, [reply, p = *password] { reply->answer(QStringView(p)); });
    }
    void showMessage(const QString &text, bool isError) override {
        messages << (isError ? QStringLiteral("error: ") : QStringLiteral("info: ")) + text;
    }
    void end() override { ended = true; }
};

struct PamTest : ::testing::Test {
    std::shared_ptr<RecordingConversation> conversation = std::make_shared<RecordingConversation>();

    std::unique_ptr<PamAuthenticator> make(const QString &service, const QString &user = {}) {
        auto a = std::make_unique<PamAuthenticator>(PamAuthenticator::Options{service, user});
        // All authenticators made in one test share this conversation, so its lists grow across
        // attempts and are not reset between them.
        a->setConversation(conversation);
        return a;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use the
        // PAM stack of the host by accident.
        ASSERT_EQ(qgetenv("PAM_WRAPPER"), QByteArray("1")) << "run through run-with-pam-wrapper.sh";
    }
};

}  // namespace

TEST_F(PamTest, RightAndWrongPasswordWhileTheUIThreadRuns) {
    auto pam = make(QStringLiteral("pellix-matrix"));
    EXPECT_EQ(pam->availability(), AppAuthAvailability::credentialOnly);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The answer arrives after 50 ms, which leaves room for about ten ticks of 5 ms. Asking for
    // more than three allows for a slow machine, while a blocked main loop would give almost none.
    timer.start(5);
    conversation->password = QStringLiteral("pellix-test-secret");
    EXPECT_EQ(pellix::test::await(pam->authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::success);
    EXPECT_GT(ticks, 3) << "the main loop kept turning while PAM waited for the field";
    EXPECT_EQ(conversation->reasons, QStringList{"Unlock Pellix"});
    EXPECT_EQ(conversation->prompts.size(), 1);
    EXPECT_TRUE(conversation->ended);
    ASSERT_EQ(conversation->replies.size(), 1u);
    EXPECT_TRUE(conversation->replies[0]->isWiped()) << "the typed password is wiped once handed on";
    conversation->password = QStringLiteral("not-the-secret");
    EXPECT_EQ(pellix::test::await(pam->authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::failed);
    // A rejected password has to be wiped just like an accepted one.
    EXPECT_TRUE(conversation->replies.back()->isWiped());
}

TEST_F(PamTest, CancelMidPromptAndStop) {
    auto pam = make(QStringLiteral("pellix-matrix"));
    std::optional<AppAuthResult> result;
    // Everything comes in as a parameter because a coroutine copies its parameters into its own
    // frame, whereas captures stay in the lambda object. The authenticator and the result are
    // still references and have to outlive the task.
    auto run = [](PamAuthenticator &p, std::optional<AppAuthResult> &out, std::stop_token stop) -> QCoro::Task<void> {
        QString reason = QStringLiteral("Unlock Pellix");
        out = co_await p.authenticate(std::move(reason), stop);
    };
    auto first = run(*pam, result, {});
    // No password is set in this test, so the field stays open until the test acts on it.
    ASSERT_TRUE(pellix::test::runUntil([&] { return !conversation->replies.empty(); }));
    conversation->replies.back()->cancel();  // the field's Cancel
    ASSERT_TRUE(pellix::test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, AppAuthResult::cancelled);

    // Without this the wait after the stop request would be satisfied by the first attempt's
    // result.
    result.reset();
    std::stop_source stop;
    auto second = run(*pam, result, stop.get_token());
    // The first reply is still in the list, so the second prompt brings the count to two.
    ASSERT_TRUE(pellix::test::runUntil([&] { return conversation->replies.size() == 2; }));
    // Nobody answers this field. The stop request alone has to release the waiting PAM call and
    // end it as cancelled.
    stop.request_stop();
    ASSERT_TRUE(pellix::test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, AppAuthResult::cancelled);
}

// The three outcomes rest on whether the module said anything. Messages alone are enough for a
// success to count, even when the last ones are error lines, because PAM's own result decides.
TEST_F(PamTest, AModuleThatSpeaksKeepsItsSuccessASilentOneIsUnavailable) {
    auto chatty = make(QStringLiteral("pellix-chatty"));
    EXPECT_EQ(pellix::test::await(chatty->authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::success);
    EXPECT_TRUE(conversation->prompts.isEmpty());
    // Its info lines, then its error lines, each as the message line.
    ASSERT_FALSE(conversation->messages.isEmpty());
    EXPECT_EQ(conversation->messages.first(), QStringLiteral("info: Authentication succeeded"));
    EXPECT_EQ(conversation->messages.last(), QStringLiteral("error: Authentication generated an error"));
    // Let in without a word (an empty password under nullok): that proves nothing.
    auto permit = make(QStringLiteral("pellix-permit"));
    EXPECT_EQ(pellix::test::await(permit->authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::unavailable);
}

TEST_F(PamTest, AnUnknownUserIsUnavailable) {
    // Any prompt gets an answer, so the outcome cannot be a wait or a cancel. An unknown user then
    // has to differ from a wrong password, which would give failed.
    conversation->password = QStringLiteral("anything");
    auto pam = make(QStringLiteral("pellix-unix"), QStringLiteral("pellix-no-such-user"));
    EXPECT_EQ(pellix::test::await(pam->authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::unavailable);
}

TEST_F(PamTest, NoConversationAnswersAPromptAsCancel) {
    // Built without make(), which would have attached a conversation.
    auto pam = std::make_unique<PamAuthenticator>(PamAuthenticator::Options{QStringLiteral("pellix-matrix"), {}});
    EXPECT_EQ(pellix::test::await(pam->authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::cancelled);
}

TEST(PamUser, TheUserComesFromThePasswordDatabase) {
    // Both variables carry a false name, so a lookup that trusted the environment would return it
    // and fail below.
    qputenv("USER", "somebody-else");
    qputenv("LOGNAME", "somebody-else");
    EXPECT_NE(PamAuthenticator::currentUserName(), QStringLiteral("somebody-else"));
    EXPECT_FALSE(PamAuthenticator::currentUserName().isEmpty());
}
