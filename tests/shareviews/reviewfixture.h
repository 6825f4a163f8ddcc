#pragma once

// The share service over the reference account server, and review sources, for the share
// screens' tests.
#include "shareviews/sharereviewmodel.h"

#include "../account/accountfixture.h"
#include "account/pluskeyvaluestore.h"
#include "platform/clock.h"

#include <QTemporaryDir>

namespace pellix::test {

using namespace pellix::account;
using namespace pellix::share;
using namespace pellix::shareviews;

inline const QString secretText = u"key AKIAIOSFODNN7EXAMPLE here"_qs;
inline const QString mailText = u"mail ann@example.com please"_qs;

inline ShareReviewSource transcript(qsizetype count, const QString &content = u"Hello"_qs) {
    ShareReviewSource s;
    s.kind = ShareKind::transcript;
    s.defaultTitle = u"Trip"_qs;
    s.defaultNotes = u"For Ann"_qs;
    for (qsizetype i = 0; i < count; ++i)
        s.messages.append({u"m"_qs + QString::number(i), i % 2 ? u"assistant"_qs : u"user"_qs, std::nullopt, content, 0});
    return s;
}

inline ShareReviewSource pack() {
    ShareReviewSource s;
    s.kind = ShareKind::agentPack;
    s.defaultTitle = u"My agents"_qs;
    SharePackAgent a{u"Ada"_qs, u"Prompt A"_qs, {}, {}, {}, {}};
    SharePackAgent b{u"Bo"_qs, u"Prompt B"_qs, {}, {}, ShareModelSuggestion{u"openai"_qs, u"gpt-4o"_qs}, {}};
    SharePackAgent c{u"Cy"_qs, u"Prompt C"_qs, {}, {}, {}, {}};
    s.pack = SharePackSource{u"My agents"_qs, {}, {}, {a, b, c}, {}, std::nullopt};
    return s;
}

inline QDateTime fixedNow() { return QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC); }

class ReviewModel : public test::AccountPeerTest {
protected:
    void SetUp() override {
        AccountPeerTest::SetUp();
        ASSERT_TRUE(peer.control(u"config"_qs, {{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                                {"shares", {{"shareHost", "share.example.test"}}}}));
        auto factory = [this] { return std::static_pointer_cast<PlusHTTPTransport>(transport); };
        auto api = std::make_shared<ShareAPIClient>(
            PlusEndpoint(peer.baseUrl(), false), tokens, std::move(factory), ShareAPIClient::hostRetryPolicy(),
            QString::fromLatin1(ShareAPIClient::hostClientTag), [](double bound) { return bound / 2; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; });
        service = std::make_shared<ShareService>(
            api, registry, pending,
            ShareGate{[] { return true; }, [this] { return sharesFlag; }, [this] { return signedIn; },
                      [] { return PlusClientSupport::implemented(); }},
            []() -> QCoro::Task<void> { co_return; }, [this] { return signedIn ? std::optional(uid) : std::nullopt; }, clock,
            ShareRandom::system(), ShareLinks(u"share.example.test"_qs));
    }
    std::unique_ptr<ShareReviewModel> make(ShareReviewSource source, bool withService = true) {
        return std::make_unique<ShareReviewModel>(std::move(source), withService ? service : nullptr, &fixedNow);
    }
    void appear(ShareReviewModel &model) { test::await(model.appeared()); }
    // Waits for the model's create or resume to land.
    void settle(ShareReviewModel &model) {
        ASSERT_TRUE(test::runUntil([&] { return model.stage().kind != ShareReviewModel::Stage::Kind::sending; }, std::chrono::seconds(60)));
    }
    size_t creates() { return peer.requests(u"POST /v1/shares"_qs).size(); }

    QTemporaryDir dir;
    std::shared_ptr<MemoryPlusStore> kv = std::make_shared<MemoryPlusStore>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<ShareRegistry> registry = std::make_shared<ShareRegistry>(kv, clock);
    std::shared_ptr<PendingShareStore> pending = std::make_shared<PendingShareStore>(kv, dir.path() + u"/PlusShare"_qs);
    bool signedIn = true;
    std::optional<bool> sharesFlag = true;
    std::shared_ptr<ShareService> service;
};

}  // namespace pellix::test
