#pragma once

#include "embedding/embeddingservice.h"
#include "lan/provideraddressbook.h"
#include "network/curltransport.h"
#include "platform/defaults.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::embedding::test {

// The service over settings, keys and an address book of the test's own, a real HTTP
// transport and a retry wait that records its delays and returns at once.
struct EmbeddingFixture : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<pellix::test::MemorySecrets> secrets = std::make_shared<pellix::test::MemorySecrets>();
    std::shared_ptr<lan::ProviderAddressBook> addressBook = std::make_shared<lan::ProviderAddressBook>(defaults);
    std::shared_ptr<network::CurlTransport> transport = std::make_shared<network::CurlTransport>();
    CloudPolicy policy{true, true};
    std::vector<double> waits;
    ContextualEmbedder::Options contextual;
    QUrl openAIBase;  // empty: the public API

    std::unique_ptr<EmbeddingService> makeService() {
        EmbeddingService::Dependencies d;
        d.defaults = defaults;
        d.session = transport;
        d.secrets = secrets;
        d.policyProvider = [this] { return policy; };
        d.addressBook = addressBook;
        d.contextual = contextual;
        if (!openAIBase.isEmpty()) d.openAIBaseURL = openAIBase;
        d.sleep = [this](double seconds, std::stop_token) -> QCoro::Task<void> {
            waits.push_back(seconds);
            co_return;
        };
        d.random = [] { return 0.0; };  // the shortest backoff: 0.5 s, then 1 s
        return std::make_unique<EmbeddingService>(std::move(d));
    }

    // A custom provider named "box" at base, chosen for embedding with model.
    void useCustom(const QString &base, const QString &model = QStringLiteral("embed-model"),
                   const QSet<QString> &turnedOff = {}) {
        addressBook->replaceAll({{QStringLiteral("box"), base}}, turnedOff);
        defaults->setValue(EmbeddingService::customProviderIdKey, QStringLiteral("box"));
        defaults->setValue(EmbeddingService::customModelKey, model);
    }

    // Runs the call and gives the error it failed with (none when it succeeded).
    template <class T>
    static std::exception_ptr failure(QCoro::Task<T> &&task) {
        try {
            (void)pellix::test::await(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    template <class T>
    static std::optional<EmbeddingError> embeddingError(QCoro::Task<T> &&task) {
        try {
            (void)pellix::test::await(std::move(task));
        } catch (const EmbeddingError &e) {
            return e;
        } catch (...) {
            ADD_FAILURE() << "failed with another error";
        }
        return std::nullopt;
    }
};

inline double cosine(const std::vector<float> &a, const std::vector<float> &b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    return dot / std::sqrt(na * nb);
}

}  // namespace pellix::embedding::test
