/*
 * Gathers recent notes, has a model write a digest from them and stores the result as a memory.
 * generateAndStore suspends twice, for the model and for the store, and after each await it checks
 * again that the context still exists and that memory was not cleared meanwhile. The generation
 * date is written only after the digest is known to be kept, so a failed run leaves the automatic
 * digest due. m_generating keeps a second run out while the first is suspended.
 */
#include "memory/memorydigest.h"

#include "context/contexterrors.h"
#include "lock/applockintentgate.h"
#include "memory/memorypolicy.h"
#include "memory/vectormemoryservice.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include <QLocale>

#include <unicode/udat.h>

namespace pellix::memory {

namespace {

using store::MemoryEntry;
using store::Predicate;

// The medium date style of the locale, without a time, as the platform's formatter writes it.
QString mediumDate(const QString &localeName, qint64 ms) {
    const QByteArray locale = (localeName.isEmpty() ? QLocale().name() : localeName).toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    // The deleter closes the formatter on every return path, the fallbacks included.
    std::unique_ptr<UDateFormat, void (*)(UDateFormat *)> format(
        udat_open(UDAT_NONE, UDAT_MEDIUM, locale.constData(), nullptr, -1, nullptr, 0, &status), udat_close);
    if (U_FAILURE(status) || !format) return QDateTime::fromMSecsSinceEpoch(ms).date().toString(Qt::ISODate);
    // A date longer than 128 units makes ICU report a failure status, which leads to the ISO form,
    // such as 2031-04-09. The length is passed on explicitly, so the text needs no terminator.
    UChar buffer[128];
    const int32_t length = udat_format(format.get(), double(ms), buffer, 128, nullptr, &status);
    if (U_FAILURE(status)) return QDateTime::fromMSecsSinceEpoch(ms).date().toString(Qt::ISODate);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

}  // namespace

MemoryDigestService::MemoryDigestService(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

std::optional<QDateTime> MemoryDigestService::lastGeneratedAt() const {
    const QVariant v = m_deps.defaults->value(lastGeneratedKey);
    // A stored value of another type counts as no date, which makes the digest due.
    if (!v.isValid() || v.typeId() != QMetaType::QDateTime) return std::nullopt;
    const QDateTime d = v.toDateTime();
    return d.isValid() ? std::optional(d) : std::nullopt;
}

bool MemoryDigestService::isDueForAutoDigest() const {
    const auto last = lastGeneratedAt();
    if (!last) return true;
    // Division drops the fraction towards zero. A last date 400 ms ahead of the clock gives 0 and
    // is not due; one 2 s ahead gives -2 and is due. At the far end, 518,399.9 s becomes 518,399
    // and is still too early.
    const qint64 elapsed = (m_deps.clock->nowMs() - last->toMSecsSinceEpoch()) / 1000;
    return elapsed < 0 || elapsed >= intervalSeconds;
}

QString MemoryDigestService::titleLine() const {
    return QStringLiteral("What I've learned about you · ") + mediumDate(m_deps.localeName, m_deps.clock->nowMs());
}

QCoro::Task<MemoryDigestService::Outcome> MemoryDigestService::generateAndStore(QPointer<store::ModelContext> context,
                                                                                bool force) {
    Outcome outcome;
    // force skips only the interval test. A run in progress or a missing context still answers
    // with the default kind, throttled.
    if ((!force && !isDueForAutoDigest()) || m_generating || !context) co_return outcome;
    m_generating = true;
    // Resets the flag on each co_return and on an exception. It refers to a member, so the service
    // must outlive the task.
    struct Clear {
        bool &flag;
        ~Clear() { flag = false; }
    } clear{m_generating};
    auto fail = [&](MemoryLLMFailure f) {
        outcome.kind = Outcome::Kind::failed;
        outcome.failure = std::move(f);
        return outcome;
    };

    // Read before the notes, so a clear at any point after this shows up as a changed epoch.
    const qint64 epoch = m_deps.memory->clearEpoch();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_deps.clock->nowMs());
    QDateTime since = now.addDays(-7);
    // If the same local time seven days back is not valid, exactly 7 × 86,400 = 604,800 seconds
    // are taken off.
    if (!since.isValid()) since = now.addSecs(-604'800);

    store::FetchDescriptor<MemoryEntry> notesFetch(
        Predicate::allOf({Predicate::compare(QStringLiteral("updatedAt"), Predicate::Op::GreaterOrEqual,
                                             store::toMicroseconds(store::fromQDateTime(since))),
                          Predicate::notEqual(QStringLiteral("category"), QStringLiteral("summary"))}),
        {{QStringLiteral("importance"), false}});
    // The limit applies before chats kept out of memory are filtered, so fewer than 60 notes may
    // remain.
    notesFetch.fetchLimit = 60;
    auto rows = context->fetch(notesFetch);
    // Without the chats kept out of memory their notes would reach the digest: no digest then.
    auto off = MemoryPolicy::memoryOffThreadIds(*context);
    if (!off) {
        outcome.kind = Outcome::Kind::failed;
        outcome.storeError = off.error().message();
        co_return outcome;
    }
    QStringList notes;
    // Notes without a source thread are kept, since no chat's switch covers them. When the fetch
    // failed, notes stays empty and the run ends as notEnoughContent.
    if (rows)
        for (const auto &e : *rows)
            if (!e->sourceThreadId() || !off->contains(*e->sourceThreadId())) notes << e->content();
    if (notes.size() <= 2) co_return fail(MemoryLLMFailure(MemoryLLMFailure::Kind::notEnoughContent));

    std::optional<QString> previous;
    store::FetchDescriptor<MemoryEntry> previousFetch(Predicate::equal(QStringLiteral("category"), QStringLiteral("summary")),
                                                      {{QStringLiteral("createdAt"), false}});
    previousFetch.fetchLimit = 1;
    // The previous digest is optional: if it cannot be read, the new one is written without it.
    if (auto p = context->fetch(previousFetch); p && !p->empty()) previous = p->front()->content();

    QString digest;
    std::optional<MemoryLLMFailure> failure;
    try {
        auto writing = m_deps.extraction->generateUserDigest(notes, previous);
        digest = co_await std::move(writing);
    } catch (const MemoryLLMFailure &f) {
        failure = f;
    } catch (const std::exception &e) {
        // Other exceptions are folded into providersFailed with an empty provider id, so callers
        // see one failure type for the model job.
        failure = MemoryLLMFailure(MemoryLLMFailure::Kind::providersFailed, QString(), QString::fromUtf8(e.what()));
    }
    if (failure) co_return fail(*failure);

    const MemoryLLMFailure cleared(MemoryLLMFailure::Kind::memoryWasCleared);
    // The QPointer is null if the context was destroyed during the await. A changed epoch means
    // the notes behind this digest have been cleared, so it must not be stored.
    if (!context || m_deps.memory->clearEpoch() != epoch) co_return fail(cleared);
    chat::MemoryStoreRequest request;
    request.text = digest;
    request.category = QStringLiteral("summary");
    request.importance = 0.85;
    request.summary = titleLine();
    // Covers a clear that comes while the store call itself is awaited; a CancellationError from
    // there is reported as a clear.
    request.unlessClearedSince = epoch;
    std::shared_ptr<MemoryEntry> stored;
    bool wasCleared = false;
    std::optional<QString> storeError;
    try {
        auto storing = m_deps.memory->store(request, context, std::nullopt, {});
        stored = co_await std::move(storing);
    } catch (const context::CancellationError &) {
        wasCleared = true;
    } catch (const std::exception &e) {
        storeError = QString::fromUtf8(e.what());
    }
    if (wasCleared) co_return fail(cleared);
    // A digest that was not kept is not announced, and the next launch tries again.
    const auto &pending = context ? context->insertedModels() : std::vector<std::shared_ptr<store::PersistentModel>>{};
    // An entry still among the inserted models was not written by a save. pending is empty when
    // the context is gone, so a match also means context can be used inside the branch.
    if (stored && std::find(pending.begin(), pending.end(), stored) != pending.end()) {
        context->remove(stored);  // not left for some later save to write after all
        storeError = QStringLiteral("The digest could not be saved.");
    }
    if (storeError || !context) {
        outcome.kind = Outcome::Kind::failed;
        outcome.storeError = storeError.value_or(QStringLiteral("The store went away."));
        co_return outcome;
    }
    if (m_deps.reloadWidgets) m_deps.reloadWidgets(widgetKind);
    m_deps.defaults->setValue(lastGeneratedKey, QDateTime::fromMSecsSinceEpoch(m_deps.clock->nowMs()));
    if (m_deps.postNotification) {
        // Read after the awaits, so the body follows the lock setting at the time of posting.
        const bool locked = m_deps.appLockEnabled && m_deps.appLockEnabled();
        m_deps.postNotification(QStringLiteral("pellix.memory.digest.") + text::makeUUIDString(), notificationTitle,
                                lock::NotificationContentPolicy::body(digest, locked));
    }
    outcome.kind = Outcome::Kind::generated;
    outcome.digestText = digest;
    co_return outcome;
}

QCoro::Task<bool> MemoryDigestService::requestNotificationAuthorization() {
    if (!m_deps.requestAuthorization) co_return false;
    // The local copy keeps the callable alive while its task is suspended.
    const auto ask = m_deps.requestAuthorization;
    auto asking = ask();
    co_return co_await std::move(asking);
}

}  // namespace pellix::memory
