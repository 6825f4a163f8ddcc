#pragma once

#include "budget/aiconsentmanager.h"
#include "budget/backgroundaipolicy.h"
#include "budget/pricebook.h"
#include "network/httptransport.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::providers {

// Whether the price list may be fetched now. The consent gate and the background-use policy
// stand behind it; the price book never decides that on its own.
class PriceRefreshGate {
public:
    virtual ~PriceRefreshGate() = default;
    // Cloud use of this provider is allowed at all (the user's consent).
    virtual bool cloudPermitted(const QString &providerId) const = 0;
    // Work the application starts on its own may use this provider.
    virtual bool backgroundPermitted(const QString &providerId) const = 0;
};

// The live gates: the user's consent and the background-use policy.
class ConsentPriceRefreshGate final : public PriceRefreshGate {
public:
    ConsentPriceRefreshGate(std::shared_ptr<const budget::AIConsentManager> consent,
                            std::shared_ptr<const budget::BackgroundAIPolicy> background);
    bool cloudPermitted(const QString &providerId) const override;
    bool backgroundPermitted(const QString &providerId) const override;

private:
    std::shared_ptr<const budget::AIConsentManager> m_consent;
    std::shared_ptr<const budget::BackgroundAIPolicy> m_background;
};

// OpenRouter's model prices, fetched from its public model list and kept in
// "openrouter-prices.json". Thread-safe for lookups; refreshes run on the main thread.
class OpenRouterPriceBook final : public budget::PriceBook,
                                  public std::enable_shared_from_this<OpenRouterPriceBook> {
public:
    using Price = budget::PriceBook::Price;
    using LivePrice = budget::PriceBook::LivePrice;

    static constexpr qint64 stalenessMs = 604'800'000;      // 7 days: older lists are not used
    static constexpr qint64 refreshIntervalMs = 86'400'000;  // a younger list is not fetched again
    static constexpr int requestTimeoutMs = 15'000;
    static inline const QString fileName = QStringLiteral("openrouter-prices.json");
    static constexpr int fileVersion = 1;

    enum class Origin { interactive, background };

    struct RefreshResult {
        enum class Kind {
            updated,
            failed,
            skippedNoKey,
            skippedNoConsent,
            skippedBackgroundCloudOff,
            skippedFresh,
            skippedInProgress,
            notModified,
        };
        Kind kind = Kind::failed;
        QString reason;  // only for failed

        static RefreshResult of(Kind kind, QString reason = {}) { return {kind, std::move(reason)}; }
        bool operator==(const RefreshResult &) const = default;
    };

    // Whether an OpenRouter key is stored (the key itself is never sent); awaited, since the
    // keychain may be slow to say.
    using HasKey = std::function<QCoro::Task<bool>()>;

    OpenRouterPriceBook(std::shared_ptr<network::HttpTransport> transport, QString priceListURL, HasKey hasKey,
                        std::shared_ptr<const PriceRefreshGate> gate, QString folder,
                        std::shared_ptr<const platform::Clock> clock);

    std::optional<LivePrice> livePrice(const QString &modelId) const override;
    std::optional<qint64> lastUpdated() const override;

    // Never throws. Call on the main thread.
    QCoro::Task<RefreshResult> refreshIfAllowed(Origin origin);

    QString filePath() const;

    // OpenRouter's model list ({"data":[{"id", "pricing":{"prompt","completion"}}]}, prices in
    // dollars per token as text or number) as per-million prices under lower-cased ids.
    // Nothing when the body is not such a list.
    static std::optional<QHash<QString, Price>> parseModelList(const QByteArray &body);

private:
    struct Saved {
        qint64 fetchedAtMs = 0;
        QString etag;
        QHash<QString, Price> prices;
    };

    void loadLocked() const;
    bool saveLocked(const Saved &saved) const;
    bool freshLocked(qint64 now) const;

    const std::shared_ptr<network::HttpTransport> m_transport;
    const QString m_priceListURL;
    const HasKey m_hasKey;
    const std::shared_ptr<const PriceRefreshGate> m_gate;
    const QString m_folder;
    const std::shared_ptr<const platform::Clock> m_clock;

    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::optional<Saved> m_saved;
    bool m_refreshing = false;  // main thread only
};

QString rawValue(OpenRouterPriceBook::RefreshResult::Kind kind);

}  // namespace pellix::providers
