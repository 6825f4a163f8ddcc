/*
 * Publishes the lock state as JSON in a defaults suite and answers from that copy whether content
 * may show. The writer queues each state on a single-thread pool, stores it and then asks the
 * widgets to reload. A reader decodes the copy and applies the same delay rule as the policy to
 * its own current instant, so a published departure can turn into a lock without another write.
 */
#include "lock/applocksharedstate.h"

#include "async/poolwork.h"
#include "widgetdata/widgetreloadtrigger.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace pellix::lock {

namespace {

// Beyond this many seconds from 2001 a value cannot be an instant we would write.
constexpr double farSeconds = 1.0e12;

}  // namespace

const QStringList &AppLockSharedState::widgetKinds() {
    static const QStringList kinds{widgetdata::WidgetReloadTrigger::memoryDigestKind,
                                   widgetdata::WidgetReloadTrigger::standingAgentKind};
    return kinds;
}

QByteArray AppLockSharedState::encoded() const {
    nlohmann::ordered_json j;
    j["enabled"] = enabled;
    j["locked"] = locked;
    j["delaySeconds"] = delaySeconds;
    // Left out when there was no departure. An instant of 978,307,201,500 becomes 1.5.
    if (awaySince) j["awaySince"] = static_cast<double>(*awaySince - referenceDate) / 1000.0;
    return QByteArray::fromStdString(j.dump());
}

std::optional<AppLockSharedState> AppLockSharedState::decoded(const QByteArray &bytes) {
    // The last argument turns exceptions off: malformed bytes give a discarded value, which the
    // next line rejects.
    const auto j = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto enabled = j.find("enabled");
    const auto locked = j.find("locked");
    const auto delay = j.find("delaySeconds");
    if (enabled == j.end() || !enabled->is_boolean() || locked == j.end() || !locked->is_boolean()) return std::nullopt;
    if (delay == j.end() || !delay->is_number_integer()) return std::nullopt;
    AppLockSharedState s;
    s.enabled = enabled->get<bool>();
    s.locked = locked->get<bool>();
    // The parser stores non-negative integers as unsigned, so an ordinary 300 takes this branch.
    // Numbers above the signed maximum are refused, as the cast would turn them negative.
    if (delay->is_number_unsigned()) {
        const auto u = delay->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        s.delaySeconds = static_cast<qint64>(u);
    } else {
        s.delaySeconds = delay->get<std::int64_t>();
    }
    const auto away = j.find("awaySince");
    if (away != j.end() && !away->is_null()) {
        if (!away->is_number()) return std::nullopt;
        const double seconds = away->get<double>();
        // The bound keeps the product below at 1.0e15 or less, which fits the rounded integer and
        // leaves room to add the reference date.
        if (!std::isfinite(seconds) || std::fabs(seconds) > farSeconds) return std::nullopt;
        s.awaySince = referenceDate + std::llround(seconds * 1000.0);
    }
    return s;
}

void AppLockSharedState::write(const AppLockSharedState &state, platform::Defaults *defaults) {
    if (!defaults) return;
    defaults->setValue(defaultsKey, state.encoded());
    if (auto *file = dynamic_cast<platform::SettingsDefaults *>(defaults)) file->sync();
}

AppLockSharedState AppLockSharedState::read(const platform::Defaults *defaults) {
    if (!defaults) return {};
    const QVariant v = defaults->value(defaultsKey);
    if (!v.isValid()) return {};
    // Something is stored but cannot be read: a damaged copy must not show content.
    const AppLockSharedState unreadable{true, true, 0, std::nullopt};
    if (v.typeId() != QMetaType::QByteArray) return unreadable;
    return decoded(v.toByteArray()).value_or(unreadable);
}

bool AppLockSharedState::isContentLocked(Instant at) const {
    if (!enabled) return false;
    if (locked) return true;
    if (!awaySince) return false;
    return AppLockPolicy::pastDelay(*awaySince, at, static_cast<double>(delaySeconds));
}

bool AppLockSharedState::isContentLockedNow(const platform::Defaults *defaults, Instant now) {
    return read(defaults).isContentLocked(now);
}

// While the application is not active, an enabled lock hides the content at once: ten seconds into
// a 300-second delay this gives true where isContentLocked() gives false.
bool AppLockSharedState::isContentLockedForLiveActivity(bool appIsActive, const platform::Defaults *defaults,
                                                        Instant now) {
    const AppLockSharedState s = read(defaults);
    if (!appIsActive) return s.enabled;
    if (!s.enabled) return false;
    return s.isContentLocked(now);
}

// With a departure at 1,000 and a delay of 60 seconds the lock engages at 61,000. Asked after
// 60,000 it returns 61,000; asked after 61,000 it returns nothing, because that moment is no
// longer ahead.
std::optional<Instant> AppLockSharedState::nextLockTransition(Instant after) const {
    if (!enabled || locked || !awaySince) return std::nullopt;
    // In floating point, so a delay read from the file cannot overflow the sum.
    const double t = static_cast<double>(*awaySince) + static_cast<double>(delaySeconds) * 1000.0;
    if (!(t > static_cast<double>(after))) return std::nullopt;
    // The largest Instant rounds up when converted to double, so a value equal to it would no
    // longer fit the cast below.
    if (t >= static_cast<double>(std::numeric_limits<Instant>::max())) return std::numeric_limits<Instant>::max();
    const auto at = static_cast<Instant>(std::ceil(t));
    // Compared again as integers, because large instants can lose their last digits in floating
    // point.
    return at > after ? std::optional<Instant>(at) : std::nullopt;
}

AppLockSharedStateWriter::AppLockSharedStateWriter(SuiteOpener openSuite) : m_openSuite(std::move(openSuite)) {
    m_thread.setMaxThreadCount(1);  // one at a time, in the order asked
}

AppLockSharedStateWriter::~AppLockSharedStateWriter() { m_thread.waitForDone(); }

void AppLockSharedStateWriter::publish(const AppLockSharedState &state) {
    // The opener and the state are copied into the job, so later changes by the caller do not
    // reach a queued write.
    async::startOnPool(m_thread, [open = m_openSuite, state] {
        {
            // An empty opener or a null suite stores nothing, yet the reload still follows.
            const auto suite = open ? open() : nullptr;
            AppLockSharedState::write(state, suite.get());
        }
        for (const QString &kind : AppLockSharedState::widgetKinds()) widgetdata::WidgetReloadTrigger::reload(kind);
    });
}

void AppLockSharedStateWriter::waitUntilWritten() { m_thread.waitForDone(); }

}  // namespace pellix::lock
