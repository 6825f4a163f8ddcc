#include "platform/httpshandler.h"

#include "support/testbrowser.h"

#include <gtest/gtest.h>

using pellix::platform::HttpsHandler;
using pellix::test::TestBrowser;

TEST(HttpsHandler, StartsTheDefaultHttpsHandlerWithTheAddressAsItsOneArgument) {
    TestBrowser &browser = TestBrowser::shared();
    ASSERT_TRUE(browser.isReady());
    browser.clear();
    EXPECT_EQ(HttpsHandler::name(), QStringLiteral("Test Browser"));

    const QUrl address(QStringLiteral("https://example.org/a%20b?q=1&r=%C3%A9#frag"));
    ASSERT_TRUE(HttpsHandler::launch(address).has_value());
    ASSERT_TRUE(browser.waitForLaunches(1));
    ASSERT_EQ(browser.launches().size(), 1);
    EXPECT_EQ(browser.launches().first(), QStringList{QString::fromUtf8(address.toEncoded())});

    const QUrl plain(QStringLiteral("http://example.org/x"));
    ASSERT_TRUE(HttpsHandler::launch(plain).has_value());
    ASSERT_TRUE(browser.waitForLaunches(2));
    EXPECT_EQ(browser.launches().last(), QStringList{QStringLiteral("http://example.org/x")});

    const QUrl page = QUrl::fromLocalFile(browser.folder() + QStringLiteral("/page.html"));
    ASSERT_TRUE(HttpsHandler::launch(page).has_value());
    ASSERT_TRUE(browser.waitForLaunches(3));
    // GIO hands a local file to a %u handler as its URI or as its path; either names the page.
    const QString handed = browser.launches().last().value(0);
    EXPECT_TRUE(handed == page.toString() || handed == page.toLocalFile()) << handed.toStdString();
}

TEST(HttpsHandler, AnythingButAWebAddressOrAFileStartsNothing) {
    TestBrowser &browser = TestBrowser::shared();
    ASSERT_TRUE(browser.isReady());
    browser.clear();
    for (const char *text : {"mailto:a@example.org", "javascript:alert(1)",
                             "ftp://example.org/x", "relative/path", ""}) {
        const auto started = HttpsHandler::launch(QUrl(QString::fromUtf8(text)));
        EXPECT_FALSE(started.has_value()) << text;
    }
    // A refused start must not have reached the browser late either: a start that was let
    // through shows up well within this.
    EXPECT_FALSE(browser.waitForLaunches(1, 1500));
}
