/*
 * Keeps what is known of the account's use of the hosted model and turns it into one published
 * state. Events write the members and call recompute(), which hands a snapshot from sources() to
 * IncludedAIStateRules::derive(), passes the consent version to the gate and signals when the
 * state differs. Before a request, checkBeforeSend() runs the preflight and takes a slot from the
 * limiter; afterwards onReply() or onProblem() feeds the result back. Usage readings run as tasks
 * of their own, and m_forgets tells a finished one whether the account it read for is still the
 * current one.
 */
#include "includedai/includedaiservice.h"

#include "account/plusapierror.h"
#include "async/exceptions.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace pellix::includedai {

using A = IncludedAIAvailability;

// The object must already belong to a shared_ptr when the callback takes its weak_ptr, so the gate
// is wired here and not in the constructor.
std::shared_ptr<IncludedAIService> IncludedAIService::make(Dependencies dependencies) {
    std::shared_ptr<IncludedAIService> service(new IncludedAIService(std::move(dependencies)));
    if (auto gate = service->m_deps.gate) {
        // A withdrawal elsewhere (Privacy & Data) changes what this state says about consent.
        std::weak_ptr<IncludedAIService> weak = service;
        gate->attach(service->m_deps.consent, [weak] {
            auto self = weak.lock();
            if (!self) return;
            // Runs at once on the object's own thread and is queued from another, so the inner
            // lambda locks again: the service may be gone by then.
            QMetaObject::invokeMethod(self.get(), [weak] {
                if (auto service = weak.lock()) service->recompute();
            });
        });
    }
    // Replaces the default state, which says buildOff.
    service->recompute();
    return service;
}

IncludedAIService::IncludedAIService(Dependencies dependencies) : m_deps(std::move(dependencies)) {
    // From here on m_inputs is the copy that counts; update() replaces it and leaves m_deps.inputs
    // alone.
    m_inputs = m_deps.inputs;
    if (!m_deps.limiter) m_deps.limiter = std::make_shared<AIRequestLimiter>(m_deps.clock, IncludedAI::clientRequestsPerMinute);
}

IncludedAIService::~IncludedAIService() {
    // A reading holds the service weakly while it waits for the network, so one can still be under
    // way here.
    if (m_reading) m_reading->cancel();
}

AILimits IncludedAIService::limits() const {
    if (m_usage && m_usage->limits) return *m_usage->limits;
    return AILimits::defaults();
}

std::optional<bool> IncludedAIService::effectiveCreditsFlag() const {
    // The source wins when it has an answer, else the flag of the inputs counts. derive() uses the
    // same order, and the two must agree.
    if (m_deps.creditsFlagSource)
        if (auto flag = m_deps.creditsFlagSource()) return flag;
    return m_inputs.creditsFlag;
}

bool IncludedAIService::pccUsable() const { return m_deps.pcc && m_deps.pcc->availability().isAvailable; }

// Either sign is enough: an exhausted record, or a hold date still ahead. The date lapses by
// itself as the clock moves on.
bool IncludedAIService::isUsedUp() const {
    if (m_usage && m_usage->isExhausted()) return true;
    return m_usedUpUntil && *m_usedUpUntil > m_deps.clock->now();
}

IncludedAIStateSources IncludedAIService::sources() const {
    IncludedAIStateSources s;
    s.buildEnabled = m_deps.buildEnabled;
    s.inputs = m_inputs;
    s.pcc = m_deps.pcc;
    s.creditsFlagSource = m_deps.creditsFlagSource;
    s.moduleOffUntilMs = m_moduleOffUntilMs;
    s.usage = m_usage;
    s.usageLoad = m_usageLoad;
    s.processor = m_processor;
    s.usedUpUntil = m_usedUpUntil;
    s.consent = m_deps.consent;
    return s;
}

void IncludedAIService::recompute() {
    // The holds enter the state as they stand at this moment: one that runs out later shows at the
    // next run, not by itself.
    const IncludedAIDerived derived = IncludedAIStateRules::derive(sources(), m_deps.clock->now());
    // Every run, also when the state stays: the gate follows the consent store too.
    if (m_deps.gate) m_deps.gate->setRequiredVersion(derived.requiredConsentVersion);
    if (derived.state == m_state) return;
    m_state = derived.state;
    m_batch.notify(0, [this] { Q_EMIT stateChanged(); });
}

std::optional<QString> IncludedAIService::requiredConsentVersion() const {
    if (!m_state.visible() || !m_state.processor) return std::nullopt;
    return m_state.processor->consentVersion();
}

// Equal inputs return early, so callers may repeat themselves at no cost.
void IncludedAIService::update(const IncludedAIInputs &inputs) {
    if (inputs == m_inputs) return;
    m_inputs = inputs;
    recompute();
}

// The inputs stay as they are too, so a change of account needs update() as well.
void IncludedAIService::forget() {
    const async::NotifyBatch batch(m_batch);
    m_usage.reset();
    m_usageLoad = UsageLoad::idle;
    m_processor.reset();
    m_usedUpUntil.reset();
    m_moduleOffUntilMs = 0;
    // Zero lets the next account's first unforced reading pass the minReadGapMs check.
    m_lastReadMs = 0;
    m_deps.limiter->clear();
    // The running reading finishes for the account it was started for: it writes nothing, and
    // nobody joins it any more.
    ++m_forgets;
    // With the handle gone refreshUsage() starts a new reading; the old one finds m_forgets
    // changed and returns before it writes.
    m_reading.reset();
    recompute();
}

// Flags come first because they decide whether usage is read at all.
QCoro::Task<void> IncludedAIService::onOpen() {
    auto self = shared_from_this();
    if (m_deps.refreshFlags) {
        auto flags = m_deps.refreshFlags();
        co_await std::move(flags);
    }
    recompute();
    // Needs a flag known to be true. refreshUsage() itself turns away only a false one, so an
    // unknown flag is stopped here.
    if (m_deps.buildEnabled && m_inputs.signedIn && effectiveCreditsFlag() == true) {
        co_await refreshUsage(true);
        co_return;
    }
    recompute();
}

// Unforced, it joins a running reading or does nothing shortly after the last one. Forced, it
// waits for the running one and then reads again.
QCoro::Task<void> IncludedAIService::refreshUsage(bool force) {
    auto self = shared_from_this();
    // An unknown flag passes: preflightProblem() relies on it to try the hosted path before the
    // flags are there.
    if (!m_deps.buildEnabled || !m_inputs.signedIn || effectiveCreditsFlag() == false) co_return;
    if (m_reading && !m_reading->isDone()) {
        // A copy, since forget() can reset m_reading during the wait.
        const async::TaskHandle running = *m_reading;
        co_await running.waitUntilDone();
        // Whoever joined has a fresh result now; a forced caller goes on to its own reading.
        if (!force) co_return;
    } else if (!force && nowMs() - m_lastReadMs < minReadGapMs) {
        co_return;
    }
    std::weak_ptr<IncludedAIService> weak = self;
    const async::TaskHandle reading = async::spawnOnMain([weak](std::stop_token stop) { return read(weak, stop); });
    m_reading = reading;
    co_await reading.waitUntilDone();
    // Another call may have stored its own handle during the wait. Clearing that one would let a
    // second reading start beside it.
    if (m_reading && *m_reading == reading) m_reading.reset();
}

// Static and weak, so the reading itself does not keep the service alive. The count of forgets is
// taken before the wait and compared after it.
QCoro::Task<void> IncludedAIService::read(std::weak_ptr<IncludedAIService> weak, std::stop_token stop) {
    auto self = weak.lock();
    if (!self) co_return;
    const quint64 forgets = self->m_forgets;
    ++self->m_readingsStarted;
    self->m_usageLoad = UsageLoad::loading;
    self->recompute();
    auto api = self->m_deps.api;
    // The strong reference goes before the wait; the copied api pointer is what the call needs.
    self.reset();

    std::optional<AIUsage> usage;
    std::exception_ptr failure;
    try {
        usage = co_await api->getUsage(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    self = weak.lock();
    // A forget() meanwhile: this answer is the previous account's.
    if (!self || self->m_forgets != forgets) co_return;
    const async::NotifyBatch batch(self->m_batch);
    const qint64 now = self->nowMs();
    if (usage) {
        // Set for an answer and for a real failure, but not for a cancelled reading, which
        // therefore does not hold back the next unforced one.
        self->m_lastReadMs = now;
        self->m_usageLoad = UsageLoad::idle;
        // An answer proves the module is on again, so a hold left by moduleOff ends early.
        self->m_moduleOffUntilMs = 0;
        // An answer without a processor keeps the known one; the consent check needs its version.
        if (usage->processor) self->m_processor = usage->processor;
        // The fresh record overrules a hold set by onProblem(): with allowance left the date is
        // dropped. This reads usage, so it must stand before the move below.
        if (usage->isExhausted())
            self->m_usedUpUntil = usage->resetsAt;
        else
            self->m_usedUpUntil.reset();
        self->m_usage = std::move(usage);
    } else if (stop.stop_requested() || async::holds<account::PlusCancelled>(failure)) {
        self->m_usageLoad = UsageLoad::idle;
    } else if (const auto error = async::exceptionAs<IncludedAIError>(failure)) {
        self->m_lastReadMs = now;
        // The failure cases leave m_usage alone, so the last good record stays on show beside the
        // load status.
        switch (error->problem().kind()) {
        case IncludedAIProblem::Kind::offline: self->m_usageLoad = UsageLoad::offline; break;
        case IncludedAIProblem::Kind::moduleOff:
            self->m_usageLoad = UsageLoad::idle;
            // Five minutes: a refusal at 1,000,000 ms holds the module off until 1,300,000 ms.
            self->m_moduleOffUntilMs = now + moduleOffHoldMs;
            break;
        default: self->m_usageLoad = UsageLoad::failed; break;
        }
    } else {
        self->m_lastReadMs = now;
        self->m_usageLoad = UsageLoad::failed;
    }
    self->recompute();
}

// Returns the first obstacle, or nothing when a request may go out. The order is build, sign-in,
// engine, consent, allowance. Every wait can change the members, so they are read again after it.
QCoro::Task<std::optional<IncludedAIProblem>> IncludedAIService::preflightProblem(std::stop_token) {
    auto self = shared_from_this();
    // Once more from the top only when the on-device engine became the answer meanwhile.
    for (int round = 0;; ++round) {
        if (!m_deps.buildEnabled) co_return IncludedAIProblem::buildOff;
        if (!m_inputs.signedIn) co_return IncludedAIProblem::signedOut;
        // With neither a flag nor the on-device engine there is nothing to choose from, so the
        // flags are fetched first.
        if (!effectiveCreditsFlag() && !pccUsable()) {
            if (m_deps.refreshFlags) {
                auto flags = m_deps.refreshFlags();
                co_await std::move(flags);
            }
            recompute();
        }
        bool onDevice = false;
        if (m_state.availability.kind() == A::Kind::available) {
            onDevice = m_state.engine() == IncludedAIEngine::privateCloudCompute;
        } else {
            const std::optional<bool> flag = effectiveCreditsFlag();
            const bool off = heldOff();
            if (flag == true && !off) co_return IncludedAIProblem::notAvailable;
            // A false flag or a running hold rules out the hosted path. If the other engine is
            // usable and still was not chosen, the answer is notAvailable, else moduleOff.
            if (flag.has_value() || off)
                co_return pccUsable() ? IncludedAIProblem::notAvailable : IncludedAIProblem::moduleOff;
            // Flags not fetched and no hold: try the hosted path.
        }

        if (onDevice) {
            // This engine has a fixed processor, so consent can be checked without any usage
            // reading.
            const auto agreed = m_deps.consent->agreedVersion();
            if (!agreed || *agreed != IncludedAIProcessor::apple().consentVersion()) co_return IncludedAIProblem::consentNeeded;
            const auto quota = m_deps.pcc ? m_deps.pcc->currentQuota() : std::nullopt;
            if (quota && quota->limitReached) co_return IncludedAIProblem::pccQuotaReached(quota->resetDate);
            co_return std::nullopt;
        }

        // The consent version comes from the processor, which only a usage reading supplies. It is
        // forced so that the minimum gap cannot skip it.
        if (!m_processor) {
            co_await refreshUsage(true);
            // The round check limits this to one repeat; in the second round the code goes on
            // below.
            if (m_state.availability == A::available(IncludedAIEngine::privateCloudCompute) && round == 0) continue;
            if (effectiveCreditsFlag() == false || heldOff()) co_return IncludedAIProblem::moduleOff;
            if (!m_processor)
                co_return m_usageLoad == UsageLoad::offline ? IncludedAIProblem::offline : IncludedAIProblem::unavailable;
        }
        const auto agreed = m_deps.consent->agreedVersion();
        if (!agreed || *agreed != m_processor->consentVersion()) co_return IncludedAIProblem::consentNeeded;
        // The month may have renewed since the last reading, so usage is read once more before
        // refusing. Unforced, so repeated tries within two seconds share one answer.
        if (isUsedUp()) {
            co_await refreshUsage(false);
            if (isUsedUp()) {
                std::optional<QDateTime> date = m_usedUpUntil;
                if (!date && m_usage) date = m_usage->resetsAt;
                co_return IncludedAIProblem::allowanceUsed(date);
            }
        }
        co_return std::nullopt;
    }
}

// Throws the preflight's problem, else returns the engine to use.
QCoro::Task<IncludedAIEngine> IncludedAIService::checkBeforeSend() {
    auto self = shared_from_this();
    const std::optional<IncludedAIProblem> problem = co_await preflightProblem();
    if (problem) throw IncludedAIError(*problem, std::nullopt);
    // The preflight lets a request through on the hosted path while the flags are not fetched.
    const IncludedAIEngine engine = m_state.engine().value_or(IncludedAIEngine::creditsProxy);
    if (engine == IncludedAIEngine::creditsProxy) {
        // Taken last, so a request the preflight refuses costs no slot. The other engine is not
        // counted.
        const qint64 wait = m_deps.limiter->tryAcquire();
        // Rounded up to whole seconds, so nobody is told to retry too early: 1 ms gives 1, 2500 ms
        // gives 3, 3000 ms gives 3.
        if (wait > 0) throw IncludedAIError(IncludedAIProblem::slowDown((wait + 999) / 1000), std::nullopt);
    }
    co_return engine;
}

// The numbers that came with the reply are applied at once; the unforced reading then fetches the
// server's own record, also when the reply carried none.
void IncludedAIService::onReply(const std::optional<AIUsageInfo> &info) {
    if (info && m_usage) {
        const async::NotifyBatch batch(m_batch);
        m_usage = m_usage->afterReply(*info);
        if (info->allowanceRemainingMicroUsd <= 0) m_usedUpUntil = m_usage->resetsAt;
        recompute();
    }
    std::weak_ptr<IncludedAIService> weak = shared_from_this();
    async::spawnOnMain([weak](std::stop_token) -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->refreshUsage(false);
    });
}

QDateTime IncludedAIService::startOfNextMonthUTC(const QDateTime &moment) {
    const QDate day = moment.toUTC().date();
    // Counted from the first of the month in UTC: 31 January 23:30 at UTC-5 is already 1 February
    // there, so the result is 1 March 00:00. An invalid date gives the moment back unchanged.
    const QDate first(day.year(), day.month(), 1);
    if (!first.isValid()) return moment;
    const QDate next = first.addMonths(1);
    if (!next.isValid()) return moment;
    return QDateTime(next, QTime(0, 0), QTimeZone::utc());
}

// Takes in what a failed request revealed; kinds not listed change nothing.
void IncludedAIService::onProblem(const IncludedAIProblem &problem) {
    using K = IncludedAIProblem::Kind;
    switch (problem.kind()) {
    case K::allowanceUsed: {
        const async::NotifyBatch batch(m_batch);
        // The server's own date is preferred, then the record's, then the start of the next month.
        if (auto date = problem.date())
            m_usedUpUntil = date;
        else if (m_usage)
            m_usedUpUntil = m_usage->resetsAt;
        else
            m_usedUpUntil = startOfNextMonthUTC(m_deps.clock->now());
        // The record must agree with the refusal, or the state would show allowance left beside a
        // hold.
        if (m_usage) m_usage->remainingMicroUsd = 0;
        recompute();
        break;
    }
    // Nothing to store: derive() asks the engine for its quota again.
    case K::pccQuotaReached: recompute(); break;
    // Affects the limiter alone, and through it the next checkBeforeSend().
    case K::slowDown: m_deps.limiter->hold(problem.retryAfterSeconds()); break;
    case K::moduleOff:
        m_moduleOffUntilMs = nowMs() + moduleOffHoldMs;
        recompute();
        break;
    default: break;
    }
}

void IncludedAIService::grantConsent(const QString &shownVersion) {
    if (!m_state.visible() || !m_state.processor) return;
    const QString version = m_state.processor->consentVersion();
    // The person agreed to the notice on screen; another processor needs its own agreement.
    if (shownVersion != version) return;
    // The consent store is not part of the members, so the state follows only through the
    // recompute().
    m_deps.consent->grant(version);
    recompute();
}

void IncludedAIService::withdrawConsent() {
    m_deps.consent->revoke();
    recompute();
}

QString IncludedAIService::formatReset(const QDateTime &date, const QTimeZone &timeZone, const QLocale &locale) {
    const icu::Locale where(locale.name().toLatin1().constData());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
    // Without an ICU format, Qt's short date in the same zone stands in.
    if (!format) return QLocale(locale).toString(date.toTimeZone(timeZone).date(), QLocale::ShortFormat);
    // An invalid zone counts as UTC.
    const QByteArray zone = timeZone.isValid() ? timeZone.id() : QByteArrayLiteral("UTC");
    // The format takes ownership of the zone object.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.constData())));
    icu::UnicodeString text;
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    // Both sides hold UTF-16. The length is passed because the buffer need not end in a zero, and
    // the text is copied before the ICU string goes.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

}  // namespace pellix::includedai
