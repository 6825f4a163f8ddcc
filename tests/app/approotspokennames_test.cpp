// What a screen reader reads of the assembled window, through the accessibility tree AT-SPI
// hands it: the first-run consent's title and message and its buttons, then a chat's composer,
// each in words; no element on either is named by an identifier.
#include "approottest.h"

#include "guisupport/spokentree.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

using namespace pellix;

TEST_F(AppRootTest, TheConsentAndAChatAreReadInWordsNotIdentifiers) {
    start();
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    QQuickItem *consent = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (consent = test::findItem(window->contentItem(), QStringLiteral("ai-consent-view"))) &&
                                            consent->isVisible(); }));
    auto tree = test::spokenTree(window);
    QStringList names = test::spokenNames(tree);
    for (const char *words : {"consent-title", "consent-message", "consent-accept", "consent-decline"}) {
        QQuickItem *item = test::findItem(consent, QString::fromLatin1(words));
        ASSERT_TRUE(item) << words;
        const QString text = item->property("text").toString();
        EXPECT_FALSE(text.isEmpty()) << words;
        EXPECT_TRUE(names.contains(text)) << words << " \"" << text.toStdString() << "\" is not read; read: "
                                          << names.join(u" | ").toStdString();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("I Understand & Agree"))) << names.join(u" | ").toStdString();
    EXPECT_TRUE(test::identifierNames(tree).isEmpty()) << test::identifierNames(tree).join(u", ").toStdString();

    // Agreed, a chat: its composer is read as the field its placeholder names.
    QMetaObject::invokeMethod(test::findItem(consent, QStringLiteral("consent-accept")), "clicked");
    root->mainWindow()->setSelectedThread(chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o")));
    QQuickItem *field = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (field = test::findItem(window->contentItem(), QStringLiteral("message-field"))) &&
                                            field->isVisible(); }));
    tree = test::spokenTree(window);
    names = test::spokenNames(tree);
    EXPECT_TRUE(names.contains(QStringLiteral("Message"))) << names.join(u" | ").toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("message-field")));
    EXPECT_TRUE(test::identifierNames(tree).isEmpty()) << test::identifierNames(tree).join(u", ").toStdString();
}
