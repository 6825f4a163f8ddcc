// The action form in its window, over the real root: a summary run on llama-server as "openai",
// Run held while the text is empty, a refused run's error, and the form under the lock screen
// with its agent picker refused. Pictures light and dark of each state.
#include "approottest.h"

#include "Pellix_Mac/intentactions/intentactionform.h"
#include "lock/applockpolicy.h"
#include "testserver/scriptedserver.h"

#include <nlohmann/json.hpp>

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
    // The dialogue is drawn by the Markdown views, from the form's parse of it.
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), QStringLiteral("intent-action-dialog")); }));
    ASSERT_TRUE(form->resultMarkdown());
    EXPECT_EQ(form->resultMarkdown()->content(), form->resultDialog());
    shootBothSchemes(window, QStringLiteral("intent-action-result"), QStringLiteral("intent-action-result"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("intent-action-copy")), "clicked");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), form->resultValue());

    // A value the reader refuses comes back as the form's error, and nothing is sent; the
    // stepper shows the value the form holds.
    form->setValue(QStringLiteral("bulletPoints"), 0);
    QMetaObject::invokeMethod(run, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !form->errorDescription().isEmpty(); }));
    EXPECT_TRUE(form->errorDescription().contains(u"bulletPoints")) << form->errorDescription().toStdString();
    EXPECT_FALSE(form->hasResult());
    QQuickItem *stepper = test::findItem(window->contentItem(), QStringLiteral("intent-field-bulletPoints"));
    EXPECT_EQ(stepper->property("value").toInt(), 0);
    EXPECT_EQ(stepper->property("displayText").toString(), u"0");
    shootBothSchemes(window, QStringLiteral("intent-action-error"), QStringLiteral("intent-action-error"));

    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("intent-action-close")), "clicked");
    EXPECT_TRUE(test::runUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(form->isOpen());
}

// A translation whose answer is long Markdown: the summary keeps its words, the answer is drawn
// as Markdown (no markers left), and the page scrolls to it, its scroll bar shown.
TEST_F(AppRootTest, TheActionFormDrawsALongMarkdownAnswerInAScrollingPage) {
    QString answer = QStringLiteral("# Guten Morgen\n\n**Guten Morgen** is the usual greeting; `Moin` in the north.\n\n");
    for (int i = 1; i <= 40; ++i) answer += QStringLiteral("- Greeting %1 in *another* region\n").arg(i);
    test::ScriptedServer server;
    server.setHandler([answer](const test::ReceivedRequest &) {
        const nlohmann::json body{{"id", "r1"}, {"object", "chat.completion"}, {"model", "m"},
                                  {"choices", nlohmann::json::array({{{"index", 0}, {"finish_reason", "stop"},
                                                                      {"message", {{"role", "assistant"}, {"content", answer.toStdString()}}}}})}};
        return test::Reply::text(200, QByteArray::fromStdString(body.dump()), {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    readyToSend(QStringLiteral("openai"));
    QQmlApplicationEngine engine;
    loadWindow(engine);
    QQuickWindow *window = formWindow(engine);
    ASSERT_TRUE(window);
    root->handleArguments({QStringLiteral("--action"), QStringLiteral("TranslateTextIntent")});
    auto *form = root->intentActionForm();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }));
    window->resize(560, 460);
    form->setValue(QStringLiteral("text"), QStringLiteral("Good morning"));
    form->setValue(QStringLiteral("targetLanguage"), QStringLiteral("German"));
    QQuickItem *summary = test::findItem(window->contentItem(), QStringLiteral("intent-action-summary"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->property("text").toString(), u"Translate Good morning to German");

    form->run();
    ASSERT_TRUE(test::runUntil([&] { return form->hasResult(); }, test::localRunLimit)) << form->errorDescription().toStdString();
    EXPECT_EQ(form->resultDialog(), answer.trimmed());
    QQuickItem *dialog = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        dialog = test::findItem(window->contentItem(), QStringLiteral("intent-action-dialog"));
        return dialog && dialog->height() > 400;
    }));
    // Every text the view draws is the answer's words, with no Markdown marker left in it.
    QStringList drawn;
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->metaObject()->indexOfProperty("text") >= 0 && item->isVisible()) drawn << item->property("text").toString();
        for (auto *child : item->childItems()) collect(child);
    };
    collect(dialog);
    const QString all = drawn.join(u'\n');
    EXPECT_TRUE(all.contains(u"Guten Morgen") && all.contains(u"Greeting 40")) << all.toStdString();
    for (const char16_t *marker : {u"**", u"# Guten", u"`Moin`", u"- Greeting", u"*another*"})
        EXPECT_FALSE(all.contains(marker)) << all.toStdString();

    // The page is longer than the window: it scrolls, says so, and has brought the answer up.
    QQuickItem *page = test::findItem(window->contentItem(), QStringLiteral("intent-action-page"));
    ASSERT_TRUE(page);
    EXPECT_GT(page->property("contentHeight").toReal(), page->height());
    ASSERT_TRUE(test::runUntil([&] { return page->property("contentY").toReal() > 0; }));
    QQuickItem *bar = test::findItem(window->contentItem(), QStringLiteral("intent-action-scrollbar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    const QRectF shown = dialog->mapRectToItem(page, QRectF(0, 0, dialog->width(), 1));
    EXPECT_GE(shown.top(), 0);
    EXPECT_LT(shown.top(), page->height());
    shootBothSchemes(window, QStringLiteral("intent-action-markdown"), QStringLiteral("intent-action-result"));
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
