/*
 * Gives tests an auth gateway whose user changes they trigger and whose calls they can suspend,
 * together with a Plus API that counts flag requests. Email-link sign-in, sign-out and user
 * deletion go through publish(), which updates the current user and sends it to the streams opened
 * so far. Calls that use step() are recorded first, then wait while held, and then look at
 * `failWith`, so a test can still choose the outcome of a suspended call.
 */
#pragma once

#include "account/plusruntime.h"
#include "async/asyncevent.h"

#include <functional>
#include <optional>
#include <vector>

namespace pellix::test {

using namespace pellix::account;

// A gateway whose user stream the test feeds and whose calls can be held until released.
struct DrivenGateway final : AuthGateway {
    std::optional<AccountUser> user;
    std::vector<async::AsyncSender<std::optional<AccountUser>>> listeners;
    std::vector<QString> calls;
    std::optional<AuthGatewayError::Kind> failWith;
    async::AsyncEvent release;
    bool hold = false;
    AccountUser next{QStringLiteral("uid-1"), QStringLiteral("a@example.test"), SignInMethod::emailLink};

    void publish(std::optional<AccountUser> value) {
        // Set before sending, so a listener that asks for currentUser() on receiving the value
        // finds the same one.
        user = value;
        for (auto &l : listeners) l.send(value);
    }
    std::function<void()> onSignOut;

    QCoro::Task<void> step(QString name) {
        calls.push_back(name);
        // Read once per call: clearing `hold` affects later calls, while a suspended one needs
        // `release`.
        if (hold) {
            auto waiting = release.wait();
            co_await std::move(waiting);
        }
        if (failWith) throw AuthGatewayError(*failWith);
    }
    std::optional<AccountUser> currentUser() const override { return user; }
    async::AsyncStream<std::optional<AccountUser>> userStream() override {
        auto [sender, stream] = async::AsyncChannel<std::optional<AccountUser>>::make();
        // Queued before any later publish() can reach this stream, so its first value is the user
        // at the time of opening.
        sender.send(user);
        listeners.push_back(sender);
        return std::move(stream);
    }
    QCoro::Task<AccountUser> signInWithApple(AppleCredential) override {
        auto stepping = step(QStringLiteral("apple"));
        co_await std::move(stepping);
        // Nothing is published here or for Google; the test calls publish() itself when listeners
        // should hear of the user.
        co_return AccountUser(next);
    }
    QCoro::Task<AccountUser> signInWithGoogle(QString, QString) override {
        auto stepping = step(QStringLiteral("google"));
        co_await std::move(stepping);
        co_return AccountUser(next);
    }
    QCoro::Task<void> sendSignInLink(QString email, EmailLinkSettings) override {
        auto stepping = step(QStringLiteral("send:") + email);
        co_await std::move(stepping);
    }
    bool isSignInLink(const QString &link) const override { return link.contains(u"link="); }
    QCoro::Task<AccountUser> signInWithEmailLink(QString email, QString) override {
        auto stepping = step(QStringLiteral("link:") + email);
        co_await std::move(stepping);
        // Sent before the result is returned, so the stream has the user before the caller does.
        publish(next);
        co_return AccountUser(next);
    }
    QCoro::Task<QString> idToken(bool) override { co_return QStringLiteral("token"); }
    void signOut() override {
        calls.push_back(QStringLiteral("signOut"));
        // Runs while `user` still holds the old account.
        if (onSignOut) onSignOut();
        publish(std::nullopt);
    }
    QCoro::Task<void> reauthenticateWithApple(AppleCredential) override { co_return; }
    QCoro::Task<void> revokeAppleToken(QString) override { co_return; }
    QCoro::Task<void> deleteUser() override {
        auto stepping = step(QStringLiteral("deleteUser"));
        co_await std::move(stepping);
        // Skipped when step() throws, so a failed deletion leaves the user signed in.
        publish(std::nullopt);
    }
};

struct CountingAPI final : PlusAPI {
    int flagsCalls = 0;
    PlusFlags flags;
    bool deleteFails = false;
    QCoro::Task<PlusFlags> getFlags(std::stop_token) override {
        ++flagsCalls;
        co_return PlusFlags(flags);
    }
    QCoro::Task<PlusAccount> getAccount(std::stop_token) override { co_return PlusAccount{}; }
    QCoro::Task<void> deleteAccount(std::stop_token) override {
        if (deleteFails) throw PlusAPIError::notSignedIn();
        co_return;
    }
};

}  // namespace pellix::test
