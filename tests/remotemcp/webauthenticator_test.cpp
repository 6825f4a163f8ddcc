/*
 * Runs the browser sign-in without a browser: a lambda takes the place of opening the address, and
 * a coroutine on the main loop delivers the callback or ends the wait. Each ending shows up either
 * as the redirect URL or as the kind of an MCPOAuthError.
 */
#include "remotemcp/mcpoauthtokenstore.h"
#include "remotemcp/mcpwebauthenticator.h"

#include "async/taskhandle.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix::remotemcp;
using pellix::test::await;

namespace {
MCPOAuthError::Case failureOf(QCoro::Task<QUrl> task) {
    try {
        await(std::move(task));
    } catch (const MCPOAuthError &e) {
        return e.kind();
    }
    ADD_FAILURE() << "no failure";
    // No test here expects this value, so a missing error also shows in the caller's comparison.
    return MCPOAuthError::Case::invalidCallback;
}
}  // namespace

TEST(BrowserWebAuthenticator, TheRedirectOfItsSchemeEndsTheWait) {
    QUrl opened;
    BrowserWebAuthenticator browser([&](const QUrl &url) {
        opened = url;
        return true;
    });
    // Spawned first because `await` holds the test until the sign-in ends; the captured locals
    // outlive that wait.
    pellix::async::spawnOnMain([&](std::stop_token) -> QCoro::Task<void> {
        EXPECT_FALSE(browser.deliverCallback(QUrl("pellix://open/chat")));  // another link, not ours
        EXPECT_TRUE(browser.deliverCallback(QUrl("com.pellix.oauth:/callback?code=1&state=s")));
        // The first matching redirect settles the wait, so a second one is refused and the result
        // keeps code=1.
        EXPECT_FALSE(browser.deliverCallback(QUrl("com.pellix.oauth:/callback?code=2&state=s")));
        co_return;
    });
    const QUrl got = await(browser.authenticate(QUrl("https://as.example.com/authorize"), "com.pellix.oauth"));
    EXPECT_EQ(opened, QUrl("https://as.example.com/authorize"));
    EXPECT_EQ(got, QUrl("com.pellix.oauth:/callback?code=1&state=s"));
    EXPECT_FALSE(browser.isWaiting());
}

TEST(BrowserWebAuthenticator, CancelStopTimeOutAndNoBrowser) {
    // No callback ever comes, so the 50 ms limit ends the wait, reported as cancelled like the
    // other two ways of stopping.
    BrowserWebAuthenticator browser([](const QUrl &) { return true; }, std::chrono::milliseconds(50));
    EXPECT_EQ(failureOf(browser.authenticate(QUrl("https://as.example.com/a"), "x")), MCPOAuthError::Case::cancelled);

    BrowserWebAuthenticator patient([](const QUrl &) { return true; });
    pellix::async::spawnOnMain([&](std::stop_token) -> QCoro::Task<void> {
        patient.cancel();
        co_return;
    });
    EXPECT_EQ(failureOf(patient.authenticate(QUrl("https://as.example.com/a"), "x")), MCPOAuthError::Case::cancelled);

    std::stop_source stop;
    pellix::async::spawnOnMain([&](std::stop_token) -> QCoro::Task<void> {
        stop.request_stop();
        co_return;
    });
    // Uses `patient` again after its cancel: an ended wait must not block or cancel the next one.
    EXPECT_EQ(failureOf(patient.authenticate(QUrl("https://as.example.com/a"), "x", stop.get_token())),
              MCPOAuthError::Case::cancelled);

    // An opener that returns false means no browser was started, so there is nothing to wait for.
    BrowserWebAuthenticator none([](const QUrl &) { return false; });
    EXPECT_EQ(failureOf(none.authenticate(QUrl("https://as.example.com/a"), "x")), MCPOAuthError::Case::noAuthenticator);
}
