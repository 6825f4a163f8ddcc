/*
 * Implements a hybrid logical clock, whose stamps order events from several nodes by milliseconds,
 * then a counter, then the node name. `tick()` stamps a local event, and `receive()` moves the
 * clock forward on a remote stamp so that later ticks sort after it, within the allowed skew. Both
 * work under the lock and pass the new state to `m_persist` before releasing it; the constructor
 * takes such a pair back as `initial`.
 */
#include "sync/hlc.h"

#include "sync/synccrypto.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace pellix::sync {

namespace {

bool allAsciiDigits(const QString &s) {
    // `QChar::isDigit` would also accept digits of other scripts. Signs and spaces fail here too,
    // so parsed numbers are never negative.
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
}

bool nodeChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

}  // namespace

QString Hlc::encode() const {
    // Zero padding makes the text sort like the numbers while they fit their widths:
    // 1700000000000, 7 and "linux-1a" give "1700000000000:00007:linux-1a".
    return QStringLiteral("%1:%2:%3")
        .arg(ms, 13, 10, QLatin1Char('0'))
        .arg(counter, 5, 10, QLatin1Char('0'))
        .arg(node);
}

std::optional<Hlc> Hlc::parse(const QString &text) {
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (pieces.size() != 3) return std::nullopt;
    const QString &a = pieces[0], &b = pieces[1], &n = pieces[2];
    // Accepts more widths than `encode()` writes, so a counter of "7" reads the same as "00007".
    // At most 16 digits always fit a `qint64`.
    if (a.size() < 13 || a.size() > 16 || b.size() < 1 || b.size() > 6 || n.size() < 1 || n.size() > 36) return std::nullopt;
    if (!allAsciiDigits(a) || !allAsciiDigits(b) || !std::all_of(n.begin(), n.end(), nodeChar)) return std::nullopt;
    bool okA = false, okB = false;
    const qint64 ms = a.toLongLong(&okA);
    const qint64 counter = b.toLongLong(&okB);
    if (!okA || !okB) return std::nullopt;
    return Hlc{ms, counter, n};
}

QString Hlc::platform() const {
    // "linux-1a" gives "linux" and "-x" gives "x"; a node made only of dashes is returned whole.
    for (const QString &piece : node.split(QLatin1Char('-')))
        if (!piece.isEmpty()) return piece;
    return node;
}

std::strong_ordering Hlc::operator<=>(const Hlc &o) const {
    if (auto c = ms <=> o.ms; c != 0) return c;
    if (auto c = counter <=> o.counter; c != 0) return c;
    // Compares bytes, so the order does not depend on locale. When one name begins with the other,
    // the shorter sorts first.
    const QByteArray a = node.toUtf8(), b = o.node.toUtf8();
    const int r = std::memcmp(a.constData(), b.constData(), std::size_t(std::min(a.size(), b.size())));
    if (r != 0) return r < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
}

size_t qHash(const Hlc &h, size_t seed) { return qHashMulti(seed, h.ms, h.counter, h.node); }

HlcClock::HlcClock(QString node, Now now, std::optional<std::pair<std::int64_t, std::int64_t>> initial, Persist persist)
    : m_node(std::move(node)), m_now(std::move(now)), m_persist(std::move(persist)) {
    if (initial) {
        m_l = initial->first;
        m_c = initial->second;
    }
}

Hlc HlcClock::tick() {
    std::lock_guard guard(m_lock);
    const std::int64_t pt = m_now();
    // If the wall clock stands still or goes back, the stamp still grows: state (1000, 4) at time
    // 990 gives (1000, 5), and at time 1001 gives (1001, 0).
    if (m_l >= pt) {
        if (++m_c > maxCounter) {
            ++m_l;
            m_c = 0;
        }
    } else {
        m_l = pt;
        m_c = 0;
    }
    m_persist(m_l, m_c);
    return Hlc{m_l, m_c, m_node};
}

void HlcClock::receive(const Hlc &remote) {
    std::lock_guard guard(m_lock);
    const std::int64_t pt = m_now();
    const std::int64_t cap = pt + maxFutureSkewMs;
    std::int64_t rms = remote.ms;
    // Limits how far a remote clock that runs ahead can pull this one. `receive()` raises the flag
    // but never lowers it.
    if (rms > cap) {
        m_skew = true;
        rms = cap;
    }
    std::int64_t newL = std::max({m_l, rms, pt});
    std::int64_t c;
    // The counter must pass that of each side sharing the chosen time. From (1000, 4) at time 990,
    // remote (1000, 9) gives (1000, 10) and remote (1005, 2) gives (1005, 3); at time 1010 either
    // gives (1010, 0).
    if (newL == m_l && newL == rms) c = std::max(m_c, remote.counter) + 1;
    else if (newL == m_l) c = m_c + 1;
    else if (newL == rms) c = remote.counter + 1;
    else c = 0;
    // A full counter carries into the milliseconds, so the state still moves forward.
    if (c > maxCounter) {
        ++newL;
        c = 0;
    }
    m_l = newL;
    m_c = c;
    m_persist(m_l, m_c);
}

std::pair<std::int64_t, std::int64_t> HlcClock::state() const {
    std::lock_guard guard(m_lock);
    return {m_l, m_c};
}

bool HlcClock::skewDetected() const {
    std::lock_guard guard(m_lock);
    return m_skew;
}

QString HlcClock::newNodeId(const QString &platform) {
    // Six bytes become 12 hex digits; with the dash, `platform` may have up to 23 characters
    // before `parse()` rejects the node as longer than 36.
    const QByteArray bytes = SyncCrypto::randomBytes(6);
    return platform + QLatin1Char('-') + QString::fromLatin1(bytes.toHex());
}

}  // namespace pellix::sync
