#pragma once

#include <QString>

#include <optional>

namespace pellix::budget {

// Live model prices fetched from OpenRouter, as the cost estimate needs them. The price book
// of the providers area implements it.
class PriceBook {
public:
    struct Price {
        double inputPerMillion = 0;   // US dollars per million input tokens
        double outputPerMillion = 0;  // US dollars per million output tokens
        bool operator==(const Price &) const = default;
    };
    struct LivePrice {
        Price price;
        qint64 fetchedAtMs = 0;  // when the list was fetched, ms since 1970
        bool operator==(const LivePrice &) const = default;
    };

    virtual ~PriceBook() = default;
    // Nothing when there is no fresh list or the model is not in it.
    virtual std::optional<LivePrice> livePrice(const QString &modelId) const = 0;
    // The fetch time of a fresh saved list, if there is one.
    virtual std::optional<qint64> lastUpdated() const = 0;
};

// No live prices at all: the table and the baselines decide.
class EmptyPriceBook final : public PriceBook {
public:
    std::optional<LivePrice> livePrice(const QString &) const override { return std::nullopt; }
    std::optional<qint64> lastUpdated() const override { return std::nullopt; }
    static const EmptyPriceBook &instance();
};

}  // namespace pellix::budget
