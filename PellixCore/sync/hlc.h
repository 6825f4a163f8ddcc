#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace pellix::sync {

// One stamp of the hybrid logical clock: wall milliseconds, a counter within one millisecond,
// and the node that issued it.
struct Hlc {
    std::int64_t ms = 0;
    std::int64_t counter = 0;
    QString node;

    QString encode() const;  // "%013lld:%05d:node": bytewise order equals stamp order
    static std::optional<Hlc> parse(const QString &text);
    QString platform() const;
    static Hlc oldest(const QString &node) { return Hlc{0, 0, node}; }

    bool operator==(const Hlc &) const = default;
    std::strong_ordering operator<=>(const Hlc &o) const;
};

size_t qHash(const Hlc &h, size_t seed = 0);

// The per-node clock. now and persist run under the clock's lock, so they must not call back.
class HlcClock {
public:
    using Now = std::function<std::int64_t()>;
    using Persist = std::function<void(std::int64_t ms, std::int64_t counter)>;
    static constexpr std::int64_t maxFutureSkewMs = 86'400'000;
    static constexpr std::int64_t maxCounter = 99'999;

    HlcClock(QString node, Now now, std::optional<std::pair<std::int64_t, std::int64_t>> initial, Persist persist);

    Hlc tick();
    void receive(const Hlc &remote);
    std::pair<std::int64_t, std::int64_t> state() const;
    bool skewDetected() const;
    const QString &node() const { return m_node; }

    // The platform tag, "-", and 12 lower-case hex digits of secure random bytes.
    static QString newNodeId(const QString &platform);

private:
    QString m_node;
    Now m_now;
    Persist m_persist;
    mutable std::mutex m_lock;
    std::int64_t m_l = 0;
    std::int64_t m_c = 0;
    bool m_skew = false;
};

}  // namespace pellix::sync
