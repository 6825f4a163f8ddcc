/*
 * Lets a test run a PlusHTTPCaller over a curl-backed transport against an AccountServerPeer,
 * while the test decides which tokens it gets. Set-up starts the peer, creates a user there and
 * puts two tokens for that user into the shared ScriptedTokens; caller() then builds callers on
 * that same token source, transport and peer. Waits and delay ceilings are recorded in the
 * fixture, so a test can assert them afterwards. failureOf and apiErrorOf turn the error of a
 * failed task into a value that can be compared.
 */
#pragma once

#include "account/plushttpcaller.h"
#include "account/urlsessionplustransport.h"
#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "support/manualsleep.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace pellix::test {

// A token provider whose tokens the test hands in: `current` for a plain request, `fresh` for a
// forced one; `fail` throws instead when set. It keeps the tokens the caller reports refused.
struct ScriptedTokens final : account::PlusIdTokenProvider {
    QString current;
    QString fresh;
    std::vector<bool> asked;  // forceRefresh of each request
    std::vector<QString> refused;  // what the caller reported refused after a renewal
    std::function<void()> fail;

    void tokenRefused(const QString &token) override { refused.push_back(token); }

    QCoro::Task<QString> idToken(bool forceRefresh, std::stop_token) override {
        asked.push_back(forceRefresh);
        if (fail) {
            // Emptying `fail` before running it makes it work once: the next request gets a token
            // again unless the test sets a new one.
            auto f = std::exchange(fail, nullptr);
            f();
        }
        QString token = forceRefresh ? fresh : current;  // a copy: co_return would move a member
        co_return token;
    }
};

// The error a task ended with.
template <class T>
std::exception_ptr failureOf(QCoro::Task<T> &&task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    try {
        if constexpr (std::is_void_v<T>)
            test::await(std::move(task), limit);
        else
            (void)test::await(std::move(task), limit);
    } catch (...) {
        return std::current_exception();
    }
    // Null means that the task finished without throwing.
    return nullptr;
}

inline std::optional<account::PlusAPIError> apiErrorOf(const std::exception_ptr &e) {
    try {
        // Rethrowing a null exception_ptr is undefined, so a task that succeeded skips this and
        // ends as nullopt, as does an error of another type.
        if (e) std::rethrow_exception(e);
    } catch (const account::PlusAPIError &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// A peer, a user with its token, and a caller over the real transport.
class AccountPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        auto user = peer.control(QStringLiteral("users"), {{"email", "person@example.test"}});
        ASSERT_TRUE(user) << peer.errorString().toStdString();
        uid = QString::fromStdString(user->at("uid").get<std::string>());
        tokens->current = QString::fromStdString(user->at("idToken").get<std::string>());
        tokens->fresh = issueToken();
    }

    // Returns an empty string when the control call fails; the reason is then in
    // peer.errorString().
    QString issueToken() {
        auto issued = peer.control(QStringLiteral("tokens/issue"), {{"uid", uid.toStdString()}});
        return issued ? QString::fromStdString(issued->at("idToken").get<std::string>()) : QString();
    }

    account::PlusHTTPCaller caller(int maxAttempts = 3, async::SleepFunction sleep = {}) {
        // Without a sleep from the test, waits end at once and are only noted in `slept`. The
        // closures here capture the fixture, so a caller must not outlive it.
        if (!sleep)
            sleep = [this](std::chrono::milliseconds d, std::stop_token) -> QCoro::Task<bool> {
                slept.push_back(d);
                co_return true;
            };
        return account::PlusHTTPCaller{account::PlusEndpoint(peer.baseUrl(), false),
                                       tokens,
                                       transport,
                                       account::PlusRetryPolicy(maxAttempts, 0.5, 8, 20),
                                       QStringLiteral("mac"),
                                       98304,
                                       262144,
                                       [this](double ceiling) {
                                           // Half the ceiling stands in for a random draw, so
                                           // delays are predictable: a ceiling of 0.5 gives 0.25.
                                           ceilings.push_back(ceiling);
                                           return ceiling / 2;
                                       },
                                       std::move(sleep),
                                       &account::PlusErrorParsing::serverError};
    }

    void fault(text::Json fault) { ASSERT_TRUE(peer.control(QStringLiteral("faults"), fault)) << peer.errorString().toStdString(); }

    // The header of one logged request, or nothing.
    static std::optional<QString> header(const text::Json &request, const char *name) {
        // Names match in any case, and the first match wins when a header is repeated.
        for (const auto &pair : request.at("headers"))
            if (QString::fromStdString(pair[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(pair[1].get<std::string>());
        return std::nullopt;
    }

    AccountServerPeer peer;
    QString uid;
    std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
    std::shared_ptr<network::CurlTransport> http = std::make_shared<network::CurlTransport>();
    // Built from `http`, which must therefore stay declared above it.
    std::shared_ptr<account::URLSessionPlusTransport> transport =
        std::make_shared<account::URLSessionPlusTransport>(30, http);
    std::vector<std::chrono::milliseconds> slept;
    std::vector<double> ceilings;
};

}  // namespace pellix::test
