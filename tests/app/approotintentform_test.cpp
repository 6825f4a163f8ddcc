// The action form in its window, over the real root: a summary run on llama-server as "openai",
// Run held while the text is empty, a refused run's error, and the form under the lock screen
// with its agent picker refused. Pictures light and dark of each state.
#include "approottest.h"

#include "Pellix_Mac/intentactions/intentactionform.h"
#include "lock/applockpolicy.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

QQuickWindow *formWindow(QQmlApplicationEngine &engine) {
    if (engine.rootObjects().size() != 1) return nullptr;
    return engine.rootObjects().front()->findChild<QQuickWindow *>(QStringLiteral("intent-action-window"));
}

}  // namespace

TEST_F(AppRootTest, TheActionFormRunsASummaryOnLlamaServerAndShowsTheDialogue) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), peer.baseUrl().toString() + QStringLiteral("/v1"));
    readyToSend(QStringLiteral("openai"));
    QQmlApplicationEngine engine;
    loadWindow(engine);
    QQuickWindow *window = formWindow(engine);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());

    // The launcher's action, as a second launch hands it to this one.
    root->handleArguments({QStringLiteral("--action"), QStringLiteral("SummarizeTextIntent")});
    auto *form = root->intentActionForm();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->title(), u"Summarize with Pellix");
    QQuickItem *run = test::findItem(window->contentItem(), QStringLiteral("intent-action-run"));
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->isEnabled());
    // The defaults are in their controls.
    EXPECT_EQ(test::findItem(window->contentItem(), QStringLiteral("intent-field-bulletPoints"))->property("value").toInt(), 5);
    EXPECT_TRUE(test::findItem(window->contentItem(), QStringLiteral("intent-field-asBulletPoints"))->property("checked").toBool());
    shootBothSchemes(window, QStringLiteral("intent-action-empty"), QStringLiteral("intent-action-form"));

    form->setValue(QStringLiteral("text"), QStringLiteral("Pellix is a desktop assistant. It runs models locally or in the cloud, "
                                                          "keeps a memory of what matters and offers its actions to the desktop."));
    form->setValue(QStringLiteral("bulletPoints"), 2);
    ASSERT_TRUE(test::runUntil([&] { return run->isEnabled(); }));
    EXPECT_TRUE(test::findItem(window->contentItem(), QStringLiteral("intent-field-text"))->property("text").toString().startsWith(u"Pellix is"));
    EXPECT_TRUE(form->summary().startsWith(u"Summarize Pellix is a desktop assistant."));
    shootBothSchemes(window, QStringLiteral("intent-action-filled"), QStringLiteral("intent-action-form"));

    QMetaObject::invokeMethod(run, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return form->isRunning(); }));
    ASSERT_TRUE(test::runUntil([&] { return !form->isRunning(); }, test::localRunLimit));
    ASSERT_TRUE(form->hasResult()) << form->errorDescription().toStdString();
    EXPECT_TRUE(form->errorDescription().isEmpty());
    QQuickItem *dialog = test::findItem(window->contentItem(), QStringLiteral("intent-action-dialog"));
    ASSERT_TRUE(dialog);
    // Shown as it came, but as the text view reads its plain text back: a carriage return
    // (which the tiny model's random text holds now and then) as a line feed, a no-break space
    // as a space.
    const auto asReadBack = [](QString text) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (const QChar c : {QChar(u'\r'), QChar(0x2028), QChar(0x2029)}) text.replace(c, u'\n');
        text.replace(QChar(0x00A0), u' ');
        return text;
    };
    EXPECT_EQ(asReadBack(dialog->property("text").toString()), asReadBack(form->resultDialog()));
    EXPECT_TRUE(dialog->property("readOnly").toBool());
    EXPECT_TRUE(dialog->property("selectByMouse").toBool());
    EXPECT_EQ(dialog->property("textFormat").toInt(), int(Qt::PlainText));
    shootBothSchemes(window, QStringLiteral("intent-action-result"), QStringLiteral("intent-action-result"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("intent-action-copy")), "clicked");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), form->resultValue());

    // A value the reader refuses comes back as the form's error, and nothing is sent.
    form->setValue(QStringLiteral("bulletPoints"), 0);
    QMetaObject::invokeMethod(run, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !form->errorDescription().isEmpty(); }));
    EXPECT_TRUE(form->errorDescription().contains(u"bulletPoints")) << form->errorDescription().toStdString();
    EXPECT_FALSE(form->hasResult());
    shootBothSchemes(window, QStringLiteral("intent-action-error"), QStringLiteral("intent-action-error"));

    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("intent-action-close")), "clicked");
    EXPECT_TRUE(test::runUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(form->isOpen());
}


// Launched locked: the form's window shows the lock screen over it, and the agent picker's query
// is refused by the gate, so no agent is listed.
TEST_F(AppRootTest, WhileLockedTheFormSitsUnderTheLockScreenAndItsAgentPickerIsRefused) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    start();
    ASSERT_TRUE(root->appLock()->isLocked());
    auto agent = store::AgentProfile::make();
    agent->setName(QStringLiteral("Secret Agent"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());
    QQmlApplicationEngine engine;
    loadWindow(engine);
    QQuickWindow *window = formWindow(engine);
    ASSERT_TRUE(window);
    root->handleArguments({QStringLiteral("--action"), QStringLiteral("AskSpecificAgentIntent")});
    auto *form = root->intentActionForm();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(test::runUntil([&] { return form->entityRefusals().contains(QStringLiteral("agent")); }))
        << form->intentType().toStdString() << " " << form->entityOptions().keys().join(u',').toStdString();
    EXPECT_TRUE(form->entityRefusals().value(QStringLiteral("agent")).toString().startsWith(u"Unlock Pellix to use this."));
    EXPECT_FALSE(form->entityOptions().contains(QStringLiteral("agent")));
    QQuickItem *content = test::findItem(window->contentItem(), QStringLiteral("applock-content"));
    ASSERT_TRUE(content);
    EXPECT_FALSE(content->isVisible());
    QQuickItem *screen = test::findItem(window->contentItem(), QStringLiteral("applock.screen"));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(test::runUntil([&] { return screen->isVisible(); }));
}
