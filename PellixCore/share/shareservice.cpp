/*
 * Turns a reviewed document into an encrypted upload with a link, and opens, lists, revokes and
 * reports shares. A create passes the gate, seals the plaintext, stores a pending attempt and then
 * submits it; a resume submits the stored attempt again under the same idempotency key. Errors are
 * mapped to outcome kinds, and for a submit the kind decides whether the pending attempt stays.
 * The registry keeps keys and delete tokens of created shares, which listing and revoking read
 * back. The m_creating flag lets one create or resume run at a time.
 */
#include "share/shareservice.h"

#include "share/sharedocumentwriter.h"
#include "share/sharereader.h"
#include "share/sharereportdetails.h"

namespace pellix::share {

using Kind = ShareCreateOutcome::Kind;
using account::PlusErrorCode;

// The order of the tests picks the reason reported: with the server flag off and nobody signed in,
// the answer is serverOff, not notSignedIn.
ShareAvailability ShareGate::forCreate() const
{
    if (!buildEnabled()) return ShareAvailability::unavailable;
    if (!clientSupport().contains(account::PlusFeature::sharing)) return ShareAvailability::unavailable;
    // The flag is optional, and an unknown value counts as off just like false, so creating needs
    // an explicit true.
    if (sharesFlag() != std::optional<bool>(true)) return ShareAvailability::serverOff;
    if (!signedIn()) return ShareAvailability::notSignedIn;
    return ShareAvailability::available;
}

// Ignores the server flag and the sign-in, so a received link can be opened while signed out.
bool ShareGate::canOpen() const
{
    return buildEnabled() && clientSupport().contains(account::PlusFeature::sharing);
}

bool ShareGate::canManage() const { return canOpen() && signedIn(); }

ShareCreateOutcome ShareCreateOutcome::failedWith(std::optional<int> status)
{
    ShareCreateOutcome o = of(Kind::failed);
    o.status = status;
    return o;
}

// Compares just the payload that belongs to the kind. For created that is the record; the link and
// expiresAt are left out. Kinds without a payload are equal as soon as the kinds match.
bool ShareCreateOutcome::operator==(const ShareCreateOutcome &other) const
{
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::created: return record == other.record;
    case Kind::blocked: return availability == other.availability;
    case Kind::invalid: return problems == other.problems;
    case Kind::rateLimited: return retryAfterSeconds == other.retryAfterSeconds;
    case Kind::failed: return status == other.status;
    default: return true;
    }
}

QDebug operator<<(QDebug d, const ShareCreateOutcome &outcome)
{
    QDebugStateSaver saver(d);
    // The link holds the key: only the kind and the payload without secrets print.
    d.nospace() << "ShareCreateOutcome(" << int(outcome.kind);
    if (outcome.kind == Kind::created) d << ", id " << outcome.record.id;
    if (outcome.status) d << ", status " << *outcome.status;
    d << ")";
    return d;
}

// Sorts errors by whether the server may have stored the share. Kinds other than unconfirmed are
// final for submit, which then drops the pending attempt, so moving an error between the two
// groups changes what can be resumed.
ShareCreateOutcome createOutcomeFor(const account::PlusAPIError &error)
{
    using K = account::PlusAPIError::Kind;
    switch (error.kind()) {
    case K::server: {
        const account::PlusServerError &s = *error.serverError();
        if (s.status == 401) return ShareCreateOutcome::of(Kind::signInRequired);
        // Tested before the status checks below, so a 409 or 429 carrying this code reports the
        // reached limit instead of a plain failure or a rate limit.
        if (s.code == PlusErrorCode::shareLimitReached) return ShareCreateOutcome::of(Kind::limitReached);
        if (s.status == 413) return ShareCreateOutcome::of(Kind::tooLarge);
        if (s.status == 409) {
            if (s.code == PlusErrorCode::moduleDisabled) return ShareCreateOutcome::of(Kind::moduleDisabled);
            if (s.code == PlusErrorCode::payloadTooLarge) return ShareCreateOutcome::of(Kind::tooLarge);
            if (s.code == PlusErrorCode::conflict) return ShareCreateOutcome::of(Kind::keyConflict);
            return ShareCreateOutcome::failedWith(409);
        }
        if (s.code == PlusErrorCode::payloadTooLarge) return ShareCreateOutcome::of(Kind::tooLarge);
        if (s.status == 429) {
            ShareCreateOutcome o = ShareCreateOutcome::of(Kind::rateLimited);
            o.retryAfterSeconds = s.retryAfterSeconds;
            return o;
        }
        // Must stay ahead of the 5xx test: a 503 with this code is a definite refusal, while a 503
        // without it becomes unconfirmed and keeps the attempt for a resume.
        if (s.code == PlusErrorCode::moduleDisabled) return ShareCreateOutcome::of(Kind::moduleDisabled);
        if (s.status >= 500) return ShareCreateOutcome::of(Kind::unconfirmed);
        return ShareCreateOutcome::failedWith(s.status);
    }
    case K::network:
    case K::malformedResponse: return ShareCreateOutcome::of(Kind::unconfirmed);
    // An oversized request never became a share, so it is simply too large. An oversized reply
    // says nothing about whether the share was created, so that case stays unconfirmed.
    case K::tooLarge: return ShareCreateOutcome::of(error.isOutbound() ? Kind::tooLarge : Kind::unconfirmed);
    case K::notSignedIn: return ShareCreateOutcome::of(Kind::signInRequired);
    case K::endpointRefused: return ShareCreateOutcome::failedWith(std::nullopt);
    }
    return ShareCreateOutcome::of(Kind::unconfirmed);
}

ShareOpenOutcome ShareOpenOutcome::cannotOpen(QString code)
{
    ShareOpenOutcome o = of(Kind::cannotOpen);
    o.code = std::move(code);
    return o;
}

// Opening changes nothing that needs resuming, so there is no unconfirmed kind here. An unusable
// reply is reported as bad data, and a lost connection as offline.
ShareOpenOutcome openOutcomeFor(const account::PlusAPIError &error)
{
    using K = account::PlusAPIError::Kind;
    using O = ShareOpenOutcome::Kind;
    switch (error.kind()) {
    case K::malformedResponse:
    case K::tooLarge: return ShareOpenOutcome::cannotOpen(QStringLiteral("bad_data"));
    case K::network: return ShareOpenOutcome::of(O::offline);
    case K::notSignedIn:
    case K::endpointRefused: return ShareOpenOutcome::of(O::failed);
    case K::server: {
        const account::PlusServerError &s = *error.serverError();
        if (s.status == 429) {
            ShareOpenOutcome o = ShareOpenOutcome::of(O::rateLimited);
            o.retryAfterSeconds = s.retryAfterSeconds;
            return o;
        }
        // Decided by status alone, before the code is looked at: a 404 means not available
        // whatever code comes with it.
        if (s.status == 404) return ShareOpenOutcome::of(O::notAvailable);
        if (s.code == PlusErrorCode::moduleDisabled) return ShareOpenOutcome::of(O::moduleDisabled);
        ShareOpenOutcome o = ShareOpenOutcome::of(O::failed);
        o.status = s.status;
        return o;
    }
    }
    return ShareOpenOutcome::of(O::failed);
}

namespace {

// Accepts the exact length and plain ASCII letters, digits, "-" and "_". The ranges are spelled
// out because QChar's own letter test would also accept letters such as "é". Guards ids taken from
// a create reply and ids about to be reported.
bool isShareIdText(const QString &id)
{
    if (id.size() != ShareLimits::idChars) return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!ok) return false;
    }
    return true;
}

// Milliseconds of a server date, its fraction kept; nothing for a date that is not valid.
std::optional<qint64> millisOf(const QDateTime &date)
{
    if (!date.isValid()) return std::nullopt;
    return date.toMSecsSinceEpoch();
}

// The reader's refusals of a text over its limit, too many entries or too many values.
bool isSizeRefusal(const QString &code)
{
    return code == u"too_large" || code == u"too_many" || code == u"too_deep_or_large";
}

ShareCreateOutcome blockedBy(ShareAvailability a)
{
    ShareCreateOutcome o = ShareCreateOutcome::of(Kind::blocked);
    o.availability = a;
    return o;
}

// Clears the flag on every way out of a create or resume.
struct CreatingScope {
    // A reference to the service's own flag, so the service must outlive the running coroutine.
    // The destructor also runs when an exception leaves the coroutine.
    bool &flag;
    ~CreatingScope() { flag = false; }
};

}  // namespace

ShareService::ShareService(std::shared_ptr<ShareAPI> api, std::shared_ptr<ShareRegistry> registry,
                           std::shared_ptr<PendingShareStore> pending, ShareGate gate,
                           std::function<QCoro::Task<void>()> refreshFlags, std::function<std::optional<QString>()> currentUid,
                           std::shared_ptr<const account::PlusClock> clock, ShareRandom random, ShareLinks links)
    : m_api(std::move(api)), m_registry(std::move(registry)), m_pending(std::move(pending)), m_gate(std::move(gate)),
      m_refreshFlags(std::move(refreshFlags)), m_currentUid(std::move(currentUid)), m_clock(std::move(clock)),
      m_random(std::move(random)), m_links(std::move(links))
{
}

QCoro::Task<ShareAvailability> ShareService::availability()
{
    co_await m_refreshFlags();
    co_return m_gate.forCreate();
}

QCoro::Task<ShareCreateOutcome> ShareService::create(ShareReviewResult result, int expiresInDays)
{
    // No co_await stands between this test and setting the flag, so a second call cannot slip in
    // at a suspension point. The scope is made after the test, so a refused call does not clear
    // the flag of the running one.
    if (m_creating) co_return ShareCreateOutcome::of(Kind::busy);
    m_creating = true;
    CreatingScope scope{m_creating};
    ShareCreateOutcome outcome = co_await createLocked(std::move(result), expiresInDays);
    co_return outcome;
}

QCoro::Task<ShareCreateOutcome> ShareService::createLocked(ShareReviewResult result, int expiresInDays)
{
    // Refreshed first because the gate reads the server flag, and an old value could block or
    // admit the create wrongly.
    co_await m_refreshFlags();
    if (const ShareAvailability a = m_gate.forCreate(); a != ShareAvailability::available) co_return blockedBy(a);
    if (!result.problems.isEmpty()) {
        ShareCreateOutcome o = ShareCreateOutcome::of(Kind::invalid);
        o.problems = result.problems;
        co_return o;
    }
    // The checks below run on the same bytes that are sealed, not on the document object, so a
    // removed value that the writer put into the output is still caught.
    const QByteArray plaintext = ShareDocumentWriter::plaintext(result.document);
    if (ShareReview::leaked(result, plaintext)) co_return ShareCreateOutcome::of(Kind::redactionLeak);
    if (!ShareLimits::fitsPlaintext(plaintext.size())) co_return ShareCreateOutcome::of(Kind::tooLarge);
    // A document this app could not open again is never uploaded. One over a content limit is
    // too large like one over the size limit: the read-back judges size as the size test does.
    if (const auto back = ShareReader::read(plaintext); !back) {
        if (isSizeRefusal(back.error().code)) co_return ShareCreateOutcome::of(Kind::tooLarge);
        co_return ShareCreateOutcome::failedWith(std::nullopt);
    }

    auto sealed = ShareCodec::sealFresh(plaintext, m_random);
    if (!sealed) {
        if (sealed.error().code == QStringLiteral("too_large")) co_return ShareCreateOutcome::of(Kind::tooLarge);
        co_return ShareCreateOutcome::failedWith(std::nullopt);
    }
    const QString blob = sealed->blobBase64();
    // Base64 turns 3 bytes into 4 characters, so the encoded text has a limit of its own besides
    // the one on the plaintext.
    if (blob.size() > ShareLimits::maxCiphertextBase64Chars) co_return ShareCreateOutcome::of(Kind::tooLarge);

    PendingShareCreate meta;
    // Made once per attempt and stored with it. A resume sends the same value, which lets the
    // server recognise a repeated request instead of creating a second share.
    meta.idempotencyKey = ShareCodec::encodeKey(m_random.bytes(16));
    meta.key = sealed->keyBase64URL();
    // A number of days not on the list falls back to the default instead of failing the create.
    meta.expiresInDays = ShareLimits::expiryDays().contains(expiresInDays) ? expiresInDays : ShareLimits::defaultExpiryDays;
    meta.kind = rawValue(result.document.kind);
    meta.title = result.document.title;
    meta.createdAtMs = m_clock->nowMs();
    meta.uid = m_currentUid();
    // Stored before the upload, since the request carries the sealed blob but not the key. If the
    // app stopped after sending, the share could not be opened without this copy. When saving
    // fails, nothing is sent.
    if (!m_pending->put(meta, blob)) co_return ShareCreateOutcome::of(Kind::couldNotSaveAttempt);

    ShareCreateOutcome outcome = co_await submit(std::move(meta), blob);
    co_return outcome;
}

// Shared by create and resume. The caller must already hold the creating flag and have this
// attempt in the pending store, because the paths below choose between clearing and keeping it.
QCoro::Task<ShareCreateOutcome> ShareService::submit(PendingShareCreate meta, QString blobBase64)
{
    ShareCreated created;
    try {
        created = co_await m_api->createShare(blobBase64, meta.expiresInDays, meta.idempotencyKey);
    } catch (const account::PlusAPIError &error) {
        ShareCreateOutcome mapped = createOutcomeFor(error);
        // A definite answer ends the attempt: a 413 clears it, while a 500 maps to unconfirmed and
        // leaves it for resumePending.
        if (mapped.kind != Kind::unconfirmed) (void)m_pending->clear();
        co_return mapped;
    } catch (...) {
        co_return ShareCreateOutcome::of(Kind::unconfirmed);
    }
    // Checked before the id goes into a link or the registry. The attempt stays pending, as the
    // server may well hold the share.
    if (!isShareIdText(created.id)) co_return ShareCreateOutcome::of(Kind::unconfirmed);

    // An empty address skips this test. Otherwise it must equal, character for character, the
    // address the app builds itself without the key. On a mismatch the share is revoked and no
    // link is returned; a failed revoke is swallowed and leaves the outcome the same.
    if (!created.viewerUrl.isEmpty() && created.viewerUrl != m_links.withoutKey(created.id)) {
        try {
            if (created.deleteToken) co_await m_api->revokeShare(created.id, *created.deleteToken);
            else co_await m_api->revokeShare(created.id);
        } catch (...) {
        }
        (void)m_pending->clear();
        co_return ShareCreateOutcome::of(Kind::unexpectedViewerAddress);
    }

    const qint64 now = m_clock->nowMs();
    std::optional<QString> token = created.deleteToken;
    // When the reply brings no delete token, one recorded earlier under the same id is carried
    // over into the new record. The two tests separate a failed registry read from an id that is
    // not there.
    if (!token) {
        if (auto existing = m_registry->get(created.id); existing && *existing) token = (*existing)->deleteToken;
    }
    qint64 createdAtMs = now;
    if (created.createdAt) {
        auto ms = millisOf(*created.createdAt);
        // Returns before the pending store is cleared, so the attempt can still be resumed.
        if (!ms) co_return ShareCreateOutcome::of(Kind::unconfirmed);
        createdAtMs = *ms;
    }
    // Used when the server names no expiry. The cast comes before the multiplication because 30
    // days are 2,592,000,000 ms, more than a 32-bit int can hold.
    qint64 expiresAtMs = now + qint64(meta.expiresInDays) * 86'400'000;
    if (created.expiresAt) {
        auto ms = millisOf(*created.expiresAt);
        if (!ms) co_return ShareCreateOutcome::of(Kind::unconfirmed);
        expiresAtMs = *ms;
    }
    ShareRecord record{created.id, meta.key, token, meta.kind, meta.title, createdAtMs, expiresAtMs};

    // The record belongs to the account that made the create, and only while it is signed in:
    // one account's key and delete token never enter another's registry.
    const std::optional<QString> uid = m_currentUid();
    (void)m_pending->clear();
    // The account can change while the request is awaited, so it is read again after the reply. By
    // now the attempt is cleared, so it cannot be resumed under a different account either.
    if (!uid || uid != meta.uid) co_return ShareCreateOutcome::of(Kind::signInRequired);
    (void)m_registry->put(record, meta.uid);

    ShareCreateOutcome o = ShareCreateOutcome::of(Kind::created);
    o.link = m_links.build(created.id, meta.key);
    o.record = std::move(record);
    // Carries the server's date alone and stays empty without one, whereas the record then holds
    // the computed expiry.
    o.expiresAt = created.expiresAt;
    co_return o;
}

std::optional<PendingShareCreate> ShareService::pendingInfo()
{
    auto meta = m_pending->meta();
    // A failed read and an empty store both answer nothing, and neither clears the store.
    if (!meta || !*meta) return std::nullopt;
    const PendingShareCreate p = **meta;
    qint64 age = 0;
    // An age that does not fit counts as stale.
    if (__builtin_sub_overflow(m_clock->nowMs(), p.createdAtMs, &age) || age > PendingShareCreate::windowMs) {
        (void)m_pending->clear();
        return std::nullopt;
    }
    // An attempt made under another account is deleted, not just hidden, so switching back does
    // not bring it up again.
    if (p.uid != m_currentUid()) {
        (void)m_pending->clear();
        return std::nullopt;
    }
    return p;
}

QCoro::Task<std::optional<ShareCreateOutcome>> ShareService::resumePending()
{
    // Tested before pendingInfo, which can clear the store that a running create still depends on.
    // An empty result from this method means there was nothing to resume; busy is a real outcome.
    if (m_creating) co_return ShareCreateOutcome::of(Kind::busy);
    auto meta = pendingInfo();
    if (!meta) co_return std::nullopt;
    m_creating = true;
    CreatingScope scope{m_creating};
    auto outcome = co_await resumeLocked(std::move(*meta));
    co_return outcome;
}

QCoro::Task<std::optional<ShareCreateOutcome>> ShareService::resumeLocked(PendingShareCreate meta)
{
    co_await m_refreshFlags();
    // A blocked resume leaves the attempt stored, so it can be tried again once the gate opens and
    // while it is still within its window.
    if (const ShareAvailability a = m_gate.forCreate(); a != ShareAvailability::available) co_return blockedBy(a);
    auto blob = m_pending->blobBase64();
    // Without its blob the stored attempt cannot be sent, so the rest of it is dropped too.
    if (!blob || !*blob) {
        (void)m_pending->clear();
        co_return std::nullopt;
    }
    ShareCreateOutcome outcome = co_await submit(std::move(meta), **blob);
    co_return outcome;
}

QCoro::Task<ShareOpenOutcome> ShareService::open(QString linkText)
{
    using O = ShareOpenOutcome::Kind;
    if (!m_gate.canOpen()) co_return ShareOpenOutcome::of(O::unsupported);
    const ShareLinkParse parsed = m_links.parse(linkText);
    if (!parsed.isValid()) co_return ShareOpenOutcome::of(O::badLink);
    // Decoded before the fetch, so a link with a broken key costs no request. The key is used
    // locally for decryption; the fetch is given just the id.
    const std::optional<QByteArray> key = ShareCodec::decodeKey(parsed.valid->key);
    if (!key) co_return ShareOpenOutcome::of(O::badLink);

    SharePublic fetched;
    try {
        fetched = co_await m_api->fetchShare(parsed.valid->id);
    } catch (const account::PlusAPIError &error) {
        co_return openOutcomeFor(error);
    } catch (...) {
        co_return ShareOpenOutcome::of(O::failed);
    }
    // The length is tested before decoding, so an oversized reply is turned away without decoding
    // it.
    if (fetched.ciphertext.isEmpty() || fetched.ciphertext.size() > ShareLimits::maxCiphertextBase64Chars)
        co_return ShareOpenOutcome::cannotOpen(QStringLiteral("bad_data"));
    const std::optional<QByteArray> blob = ShareCodec::decodeBlob(fetched.ciphertext);
    if (!blob || blob->isEmpty()) co_return ShareOpenOutcome::cannotOpen(QStringLiteral("bad_data"));
    auto plaintext = ShareCodec::open(*blob, *key);
    // Failed decryption has one code of its own, whatever the cause. Once the text is decrypted,
    // the reader's code is passed on and tells what is wrong with the document.
    if (!plaintext) co_return ShareOpenOutcome::cannotOpen(QStringLiteral("cannot_open"));
    auto share = ShareReader::read(*plaintext);
    if (!share) co_return ShareOpenOutcome::cannotOpen(share.error().code);

    ShareOpenOutcome o = ShareOpenOutcome::of(O::opened);
    o.id = parsed.valid->id;
    o.share = std::move(*share);
    o.expiresAt = fetched.expiresAt;
    o.viewCount = fetched.viewCount;
    const auto imported = m_registry->wasImported(o.id);
    // A registry that cannot be read counts as not imported and does not stop the opening.
    o.importedBefore = imported && *imported;
    co_return o;
}

QCoro::Task<ShareListOutcome> ShareService::list()
{
    using O = ShareListOutcome::Kind;
    using K = account::PlusAPIError::Kind;
    if (!m_gate.canManage()) co_return ShareListOutcome::of(O::signInRequired);
    QList<ShareSummary> summaries;
    std::optional<QString> cursor;
    bool complete = false;
    try {
        // Asks for at most 10 pages of 50, so up to 500 shares when the server keeps to that size.
        // complete turns true only when the server gives no further cursor; a list cut off at the
        // tenth page is still shown.
        for (int requests = 0; requests < 10; ++requests) {
            ShareListPage page = co_await m_api->listShares(50, cursor);
            summaries.append(page.items);
            cursor = page.nextCursor;
            if (!cursor) {
                complete = true;
                break;
            }
        }
    } catch (const account::PlusAPIError &error) {
        if (error.kind() == K::notSignedIn) co_return ShareListOutcome::of(O::signInRequired);
        if (error.kind() == K::network) co_return ShareListOutcome::of(O::offline);
        if (error.kind() != K::server) co_return ShareListOutcome::of(O::failed);
        const account::PlusServerError &s = *error.serverError();
        // A 401 for an expired token is not treated as signed out. It falls through to failed with
        // status 401.
        if (s.status == 401 && s.code != PlusErrorCode::tokenExpired) co_return ShareListOutcome::of(O::signInRequired);
        if (s.code == PlusErrorCode::moduleDisabled) co_return ShareListOutcome::of(O::moduleDisabled);
        ShareListOutcome o = ShareListOutcome::of(s.status == 429 ? O::rateLimited : O::failed);
        if (s.status == 429) o.retryAfterSeconds = s.retryAfterSeconds;
        else o.status = s.status;
        co_return o;
    } catch (...) {
        co_return ShareListOutcome::of(O::failed);
    }

    // Absence proves something only in a complete list, since in a partial one the share may be on
    // a later page. Even then a record goes only if its expiry has passed: with now at 2,000, an
    // unlisted record expiring at 1,000 is removed, while one expiring at 3,000, or without an
    // expiry, stays.
    if (complete) {
        QSet<QString> listed;
        for (const ShareSummary &summary : summaries) listed.insert(summary.id);
        const qint64 now = m_clock->nowMs();
        if (auto records = m_registry->all()) {
            for (const ShareRecord &r : *records)
                if (!listed.contains(r.id) && r.expiresAtMs && *r.expiresAtMs < now) (void)m_registry->remove(r.id);
        }
    }
    (void)m_registry->pruneExpired();

    // Filled from a second read of the registry, after the removals above, so rows do not pick up
    // records just deleted.
    QHash<QString, ShareRecord> byId;
    // An unreadable registry lists without local records.
    if (auto records = m_registry->all())
        for (const ShareRecord &r : *records) byId.insert(r.id, r);
    ShareListOutcome o = ShareListOutcome::of(O::loaded);
    for (const ShareSummary &summary : summaries) {
        const auto found = byId.constFind(summary.id);
        // Shares without a local record, such as those made on another device, still get a row.
        o.rows.append(ShareRow{summary, found == byId.constEnd() ? std::nullopt : std::optional<ShareRecord>(*found)});
    }
    co_return o;
}

ShareRevokeOutcome ShareService::revokeOutcomeFor(const account::PlusAPIError &error, const QString &id)
{
    using O = ShareRevokeOutcome::Kind;
    using K = account::PlusAPIError::Kind;
    if (error.kind() == K::server) {
        const account::PlusServerError &s = *error.serverError();
        // The share no longer exists on the server, so its record is removed just as after a
        // successful revoke.
        if (s.status == 404) {
            (void)m_registry->remove(id);
            return ShareRevokeOutcome::of(O::alreadyGone);
        }
        if (s.status == 429) {
            ShareRevokeOutcome o = ShareRevokeOutcome::of(O::rateLimited);
            o.retryAfterSeconds = s.retryAfterSeconds;
            return o;
        }
        if (s.status == 401 && s.code != PlusErrorCode::tokenExpired) return ShareRevokeOutcome::of(O::signInRequired);
        ShareRevokeOutcome o = ShareRevokeOutcome::of(O::failed);
        o.status = s.status;
        return o;
    }
    if (error.kind() == K::notSignedIn) return ShareRevokeOutcome::of(O::signInRequired);
    // The request may have arrived before the connection was lost. The record and its token stay,
    // so the revoke can be repeated.
    if (error.kind() == K::network) return ShareRevokeOutcome::of(O::unconfirmed);
    return ShareRevokeOutcome::of(O::failed);
}

QCoro::Task<ShareRevokeOutcome> ShareService::revoke(QString id)
{
    using O = ShareRevokeOutcome::Kind;
    std::optional<QString> token;
    // An unreadable registry gives no token: revoking by token is then unavailable.
    if (auto found = m_registry->get(id); found && *found) token = (*found)->deleteToken;

    std::optional<account::PlusAPIError> failure;
    bool tokenTried = false;
    try {
        // The account is used first when it can manage shares; the stored delete token serves when
        // it cannot. With neither, no request is sent.
        if (m_gate.canManage()) {
            co_await m_api->revokeShare(id);
        } else if (token) {
            tokenTried = true;
            co_await m_api->revokeShare(id, *token);
        } else {
            co_return ShareRevokeOutcome::of(O::signInRequired);
        }
    } catch (const account::PlusAPIError &error) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // second try below has to await.
        failure = error;
    } catch (...) {
        co_return ShareRevokeOutcome::of(O::unconfirmed);
    }
    // Falls back to the token when the account request was refused for its sign-in. tokenTried
    // prevents sending the same token twice, and other failures, a 429 for example, are not
    // retried.
    if (failure && !tokenTried && token) {
        const bool refusedSignIn = failure->kind() == account::PlusAPIError::Kind::notSignedIn ||
                                   (failure->kind() == account::PlusAPIError::Kind::server && failure->status() == 401 &&
                                    failure->code() != PlusErrorCode::tokenExpired);
        if (refusedSignIn) {
            failure.reset();
            try {
                co_await m_api->revokeShare(id, *token);
            } catch (const account::PlusAPIError &error) {
                failure = error;
            } catch (...) {
                co_return ShareRevokeOutcome::of(O::unconfirmed);
            }
        }
    }
    // Judges the last request made: if the token was tried as well, its error counts and the
    // earlier refusal is forgotten.
    if (failure) co_return revokeOutcomeFor(*failure, id);
    (void)m_registry->remove(id);
    co_return ShareRevokeOutcome::of(O::revoked);
}

QCoro::Task<ShareReportOutcome> ShareService::report(QString id, ShareReportReason reason, std::optional<QString> details)
{
    using O = ShareReportOutcome::Kind;
    if (!m_gate.canOpen()) co_return ShareReportOutcome::of(O::failed);
    // An id of the wrong form cannot name a share, so it gets the same answer as a 404 without a
    // request.
    if (!isShareIdText(id)) co_return ShareReportOutcome::of(O::notAvailable);
    const std::optional<QString> sent = ShareReportDetails::prepared(details);
    try {
        co_await m_api->reportShare(id, reason, sent);
    } catch (const account::PlusAPIError &error) {
        if (error.kind() == account::PlusAPIError::Kind::network) co_return ShareReportOutcome::of(O::offline);
        if (error.kind() != account::PlusAPIError::Kind::server) co_return ShareReportOutcome::of(O::failed);
        const account::PlusServerError &s = *error.serverError();
        if (s.status == 404) co_return ShareReportOutcome::of(O::notAvailable);
        ShareReportOutcome o = ShareReportOutcome::of(s.status == 429 ? O::rateLimited : O::failed);
        if (s.status == 429) o.retryAfterSeconds = s.retryAfterSeconds;
        else o.status = s.status;
        co_return o;
    } catch (...) {
        co_return ShareReportOutcome::of(O::failed);
    }
    co_return ShareReportOutcome::of(O::received);
}

void ShareService::accountChanged(const std::optional<QString> &uid)
{
    // An empty uid changes nothing here; unbinding the registry is left to signedOut.
    if (uid) (void)m_registry->bindTo(uid);
}

void ShareService::signedOut()
{
    (void)m_registry->bindTo(std::nullopt);
    (void)m_pending->clear();
}

// Clears the registry itself, where signedOut only binds it to no account.
void ShareService::wipeLocal()
{
    (void)m_registry->clear();
    (void)m_pending->clear();
}

void ShareService::markImported(const QString &id) { (void)m_registry->markImported(id); }

std::optional<ShareRecord> ShareService::record(const QString &id)
{
    auto found = m_registry->get(id);
    // A failed read and an unknown id look the same to the caller: both give nothing.
    return found ? *found : std::nullopt;
}

void ShareService::discardPending() { (void)m_pending->clear(); }

}  // namespace pellix::share
