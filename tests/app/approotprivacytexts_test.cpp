// The privacy pane and the data disclosure through the assembled root say what sync copies as the
// build and the user's state are: no account tier, the tier signed out, and sync on.
#include "deploymentsettingsfixture.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "syncsignin.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Every shown text under an item, one string.
QString shownText(QQuickItem *under) {
    if (!under || !under->isVisible()) return {};
    QString out;
    if (under->inherits("QQuickText")) out += under->property("text").toString() + QLatin1Char('\n');
    for (auto *child : under->childItems()) out += shownText(child);
    return out;
}

class AppRootPrivacyTexts : public test::DeploymentSettingsTest {
protected:
    void launch(account::PlusDeployment deployment) {
        ASSERT_NO_FATAL_FAILURE(DeploymentSettingsTest::launch(std::move(deployment)));
        panes->setProperty("selected", QStringLiteral("Privacy & Data"));
        ASSERT_TRUE(test::runUntil([&] { return item("settings-privacy"); }, 20s));
    }
    QQuickItem *item(const char *name) const { return test::findItem(panes, QString::fromLatin1(name)); }
    // The pane's footer and the disclosure's "What Pellix Does Not Do", the sheet opened by the
    // pane's own button and closed again.
    std::pair<QString, QString> texts() {
        std::pair<QString, QString> out;
        out.first = shownText(item("privacy-footer"));
        EXPECT_TRUE(QMetaObject::invokeMethod(item("privacy-review"), "clicked"));
        auto *sheet = item("consent-sheet");
        EXPECT_TRUE(sheet && sheet->isVisible());
        if (sheet && sheet->isVisible()) {
            out.second = shownText(item("consent-not-done"));
            sheet->setProperty("visible", false);
        }
        return out;
    }

};

TEST_F(AppRootPrivacyTexts, WithoutTheAccountTierNothingIsCopiedAnywhere) {
    ASSERT_NO_FATAL_FAILURE(launch(account::PlusDeployment{}));
    const auto [pane, sheet] = texts();
    for (const QString &text : {pane, sheet}) {
        EXPECT_TRUE(text.contains(u"this build has no cloud sync")) << text.toStdString();
        EXPECT_FALSE(text.contains(u"Sync is on")) << text.toStdString();
    }
}

TEST_F(AppRootPrivacyTexts, WithTheTierTheTextsFollowSync) {
    const QString address = QStringLiteral("privacytexts@example.test");
    QString uid, token;
    ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
    ASSERT_NO_FATAL_FAILURE(launch(peer.deployment()));
    ASSERT_TRUE(root->syncHost());

    // Signed out: sync is off until turned on, and says what it would copy and how.
    {
        SCOPED_TRACE("signed out");
        const auto [pane, sheet] = texts();
        for (const QString &text : {pane, sheet}) {
            EXPECT_FALSE(text.contains(u"no cloud sync")) << text.toStdString();
            EXPECT_TRUE(text.contains(u"sync is off until you turn it on")) << text.toStdString();
            EXPECT_TRUE(text.contains(u"end-to-end encrypted")) << text.toStdString();
            EXPECT_TRUE(text.contains(u"the kinds of data you pick")) << text.toStdString();
        }
    }

    // Syncing: the texts name what is copied, and follow a category switched off.
    ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
    auto &sync = *root->syncHost()->runtime();
    ASSERT_NO_FATAL_FAILURE(test::turnOnSync(sync));
    const QString chats = syncservice::SyncCopy::categoryTitle(sync::SyncCategory::chats);
    const QString memory = syncservice::SyncCopy::categoryTitle(sync::SyncCategory::memory);
    {
        SCOPED_TRACE("syncing");
        ASSERT_TRUE(test::runUntil([&] { return texts().first.contains(u"Sync is on"); }, test::untilTestTimeout()));
        const auto [pane, sheet] = texts();
        for (const QString &text : {pane, sheet}) {
            EXPECT_FALSE(text.contains(u"no cloud sync")) << text.toStdString();
            EXPECT_FALSE(text.contains(u"sync is off")) << text.toStdString();
            EXPECT_TRUE(text.contains(u"end-to-end encrypted")) << text.toStdString();
            EXPECT_TRUE(text.contains(chats)) << text.toStdString();
            EXPECT_TRUE(text.contains(memory)) << text.toStdString();
        }
    }
    sync.setCategory(sync::SyncCategory::memory, false);
    ASSERT_TRUE(test::runUntil([&] { return !sync.state().categories.contains(sync::SyncCategory::memory); }, test::untilTestTimeout()));
    const auto [pane, sheet] = texts();
    for (const QString &text : {pane, sheet}) {
        EXPECT_TRUE(text.contains(chats)) << text.toStdString();
        EXPECT_FALSE(text.contains(memory + QLatin1Char(';')) || text.contains(memory + QLatin1Char('.')))
            << text.toStdString();
    }
}

}  // namespace
