/*
 * Starts the reference account server as a local peer with sharing switched on, then builds an app
 * root whose deployment points at it. Control runs from SetUp to signIn(), which returns once the
 * share host reports a uid, and on to shareAChat(), which saves a small chat, reviews it and waits
 * for the service's outcome. The accessors read through root, so they need a finished SetUp.
 */
#pragma once

// A root over the reference account server with its shares module, a sign-in by e-mail link, and
// a chat of the root's store shared through the root's service.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "share/sharehost.h"
#include "share/sharereview.h"
#include "share/sharesources.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellix::test {

inline const QString address = QStringLiteral("sharer@example.test");

// Cuts the clock to whole microseconds without rounding: 1.2345678 s becomes 1.234567 s.
inline store::Date now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

class AppRootShare : public ::testing::Test {
protected:
    void SetUp() override {
        // The peer comes first because makeRoot() reads its deployment.
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                {"shares", {{"shareHost", "share.pellix.test"}}}}))
            << peer.errorString().toStdString();
        root = makeRoot();
        ASSERT_TRUE(host().service()) << "built with the account tier";
    }
    void TearDown() override {
        // The root is null when SetUp stopped at the peer's start.
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    std::unique_ptr<app::AppRoot> makeRoot() {
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        // Reports success without opening anything, so no test launches a browser.
        environment.openURL = [](const QUrl &) { return true; };
        return test::makeRoot(std::move(environment));
    }
    share::ShareHost &host() const { return *root->account()->share; }
    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    void signIn() {
        // A failed ASSERT here leaves only signIn(), not the test; a caller that must stop too
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address, std::chrono::seconds(20)));
        ASSERT_TRUE(test::runUntil([&] { return host().live()->uid().has_value(); }, std::chrono::seconds(20)));
    }
    // A chat of the root's store, shared through the root's service.
    share::ShareCreateOutcome shareAChat() {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Trip plans"));
        thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user,
                                                       QStringLiteral("Where shall we go?"), now()));
        thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant,
                                                       QStringLiteral("The coast, in May."), now()));
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        const share::ShareReviewSource source = share::ShareSources::transcript(*thread);
        share::ShareReviewChoices choices;
        choices.title = source.defaultTitle;
        const share::ShareReviewResult reviewed = share::ShareReview().analyze(source, choices, QDateTime::currentDateTimeUtc());
        // EXPECT, not ASSERT, since gtest's fatal macros can't be used in a function that returns
        // a value; a refused review is recorded and the create still runs.
        EXPECT_TRUE(reviewed.canCreate());
        auto service = host().service();
        auto creating = service->create(reviewed, 7);
        return test::await(std::move(creating), std::chrono::seconds(60));
    }

    // Declared before root and so destroyed after it: the server object outlives the root that
    // talks to it.
    AccountServerPeer peer;
    // A data root of its own for a second root, outliving the root made over it.
    QTemporaryDir secondDataRoot{qEnvironmentVariable("PELLIX_DATA_ROOT") + QStringLiteral("/second-XXXXXX")};
    std::unique_ptr<app::AppRoot> root;
};

}  // namespace pellix::test
