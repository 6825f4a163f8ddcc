/*
 * Turns sync operations into HTTP calls and their JSON answers back into checked values. An
 * operation builds its path, query and conditional headers, then hands the call to the shared
 * caller with a lambda that runs the response through body, a SyncWire reader and orDecodeError.
 * An answer that is not JSON or lacks a required field thus ends as SyncAPIDecodeError instead of
 * a half-filled value. Tags are held without quotes and get them back when they go out in
 * If-Match. Reading a single record or the key bundle turns a 404 into an empty result, while
 * other failures go on to the awaiting code.
 */
#include "sync/syncapi.h"

#include "async/sleep.h"

namespace pellix::sync {

using account::PlusAPIError;
using account::PlusHeaders;
using account::PlusHTTPCaller;
using account::PlusHTTPResponse;
using text::SyncJSON;

namespace {

std::optional<QString> stringMember(const SyncJSON &json, const char *key) {
    const SyncJSON *v = json[key];
    if (!v || !v->stringValue()) return std::nullopt;
    return QString::fromStdString(*v->stringValue());
}

// The fallback also covers a member that is there but is no integer, so a malformed number does
// not reject the record around it.
qint64 intMember(const SyncJSON &json, const char *key, qint64 fallback) {
    const SyncJSON *v = json[key];
    if (!v) return fallback;
    return v->intValue().value_or(fallback);
}

// A null pointer stands for a record that has no response headers of its own, as inside a changes
// page.
std::optional<QString> header(const PlusHeaders *headers, const char *name) {
    if (!headers) return std::nullopt;
    const auto it = headers->constFind(QLatin1String(name));
    if (it == headers->constEnd()) return std::nullopt;
    return *it;
}

}  // namespace

// The record id is not in this document: putRecord sends it as the last path segment.
SyncJSON SyncRecordWrite::json() const {
    return SyncJSON::object({{"type", SyncJSON::string(type.toStdString())},
                             {"hlc", SyncJSON::string(hlc.toStdString())},
                             {"keyId", SyncJSON::string(keyId.toStdString())},
                             {"schemaVersion", SyncJSON::integer(schemaVersion)},
                             {"ciphertext", SyncJSON::string(ciphertext.toStdString())}});
}

namespace SyncWire {

// Example: W/"v7" loses its prefix, then its quotes, and becomes v7; a bare v7 comes out
// unchanged.
QString normaliseTag(const QString &tag) {
    QStringView v(tag);
    // The prefix has to go first: while it is there the text starts with W, and the opening quote
    // behind it would not be found.
    if (v.startsWith(QLatin1String("W/"))) v = v.mid(2);
    while (v.startsWith(QLatin1Char('"'))) v = v.mid(1);
    while (v.endsWith(QLatin1Char('"'))) v.chop(1);
    return v.toString();
}

QString quotedTag(const QString &tag) {
    return tag.startsWith(QLatin1Char('"')) ? tag : QLatin1Char('"') + tag + QLatin1Char('"');
}

// Needs id, type, hlc, keyId and a tag; the other fields have defaults. A missing or non-boolean
// "deleted" reads as false, and a missing ciphertext stays empty without failing the record.
std::optional<SyncRemoteRecord> record(const SyncJSON &json, const PlusHeaders *headers) {
    if (!json.isObject()) return std::nullopt;
    auto id = stringMember(json, "id"), type = stringMember(json, "type"), hlc = stringMember(json, "hlc"),
         keyId = stringMember(json, "keyId");
    if (!id || !type || !hlc || !keyId) return std::nullopt;
    auto etag = stringMember(json, "etag");
    // The body's own tag wins and the header is the fallback. Records of a page come with null
    // headers, so there a missing tag rejects the record.
    if (!etag) etag = header(headers, "etag");
    if (!etag) return std::nullopt;
    SyncRemoteRecord r;
    r.id = *id;
    r.type = *type;
    r.hlc = *hlc;
    r.keyId = *keyId;
    r.schemaVersion = intMember(json, "schemaVersion", 1);
    r.version = intMember(json, "version", 0);
    r.etag = normaliseTag(*etag);
    const SyncJSON *deleted = json["deleted"];
    r.deleted = deleted && deleted->boolValue().value_or(false);
    r.sizeBytes = intMember(json, "sizeBytes", 0);
    r.ciphertext = stringMember(json, "ciphertext");
    return r;
}

std::optional<SyncKeyBundleRecord> keyBundle(const SyncJSON &json, const PlusHeaders *headers) {
    if (!json.isObject()) return std::nullopt;
    auto keyId = stringMember(json, "keyId"), bundle = stringMember(json, "bundle");
    if (!keyId || !bundle) return std::nullopt;
    SyncKeyBundleRecord r{*keyId, *bundle, intMember(json, "version", 0), {}};
    auto etag = stringMember(json, "etag");
    if (!etag) etag = header(headers, "etag");
    // Unlike a record, a bundle without a tag is accepted and gets one made from its version:
    // version 3 gives kb3, and a missing version gives kb0.
    r.etag = normaliseTag(etag.value_or(QStringLiteral("kb%1").arg(r.version)));
    return r;
}

std::optional<SyncChangesPage> changesPage(const SyncJSON &json) {
    if (!json.isObject()) return std::nullopt;
    const SyncJSON *records = json["records"];
    const SyncJSON *hasMore = json["hasMore"];
    const auto cursor = stringMember(json, "nextCursor");
    // The cursor is required even when hasMore is false, and hasMore must be a real boolean; a
    // guess at either could end the paging early or repeat it.
    if (!records || !records->arrayValue() || !cursor || !hasMore || !hasMore->boolValue()) return std::nullopt;
    SyncChangesPage page;
    for (const SyncJSON &e : *records->arrayValue()) {
        auto r = record(e, nullptr);
        // One unreadable record fails the whole page. Skipping it would hand out nextCursor with a
        // record silently left out.
        if (!r) return std::nullopt;
        page.records.push_back(std::move(*r));
    }
    page.nextCursor = *cursor;
    page.hasMore = *hasMore->boolValue();
    // Both branches have the type optional<QString>, so the assignment fills the outer optional
    // even when the inner one is empty. A JSON null therefore means "no key bundle", while an
    // absent member leaves the outer one empty. Assigning a bare nullopt would clear the outer one
    // and lose that difference.
    if (const SyncJSON *tag = json["keyBundleEtag"])
        page.keyBundleEtag = tag->stringValue() ? std::optional<QString>(QString::fromStdString(*tag->stringValue())) : std::nullopt;
    return page;
}

}  // namespace SyncWire

namespace {

// Shared by the sync caller and the account client. Repeating a conditional write whose answer was
// lost could fail on the tag that the first attempt had already changed.
const account::PlusRetryPolicy sendOnce{1, 0.5, 8, 20};

SyncJSON body(const PlusHTTPResponse &response) {
    auto json = SyncJSON::parse(response.body);
    if (!json) throw SyncAPIClient::SyncAPIDecodeError();
    return std::move(*json);
}

// Moves the value out or throws the same error as body, so bad JSON and a bad shape look alike to
// the code that awaits the call.
template <class T>
T orDecodeError(std::optional<T> v) {
    if (!v) throw SyncAPIClient::SyncAPIDecodeError();
    return std::move(*v);
}

// An exception_ptr can't be inspected directly, so it is thrown again to learn its type. It must
// not be null; the callers pass one just taken from a handler. A 404 counts only with the server
// kind, and foreign exceptions give false.
bool isNotFound(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const PlusAPIError &error) {
        return error.kind() == PlusAPIError::Kind::server && error.status() == 404;
    } catch (...) {
        return false;
    }
}

QStringList segments(std::initializer_list<QString> parts) { return QStringList(parts); }

}  // namespace

// The arguments are copied, not moved, into m_caller: m_accountClient is initialised after it from
// the same parameters, and moved-from shared pointers would be null by then.
SyncAPIClient::SyncAPIClient(account::PlusEndpoint endpoint, std::shared_ptr<account::PlusIdTokenProvider> tokens,
                             std::shared_ptr<account::PlusHTTPTransport> transport, QString clientTag)
    : m_caller{endpoint,         tokens,           transport,        sendOnce,
               clientTag,        maxRequestBytes,  maxResponseBytes, account::standardPlusRandom(),
               async::realSleep(), &account::PlusErrorParsing::serverError},
      m_accountClient(endpoint, tokens, transport, sendOnce, clientTag, account::standardPlusRandom(), async::realSleep()) {}

QCoro::Task<SyncChangesPage> SyncAPIClient::changes(std::optional<QString> cursor, int limit, bool includeCiphertext,
                                                    std::stop_token stop) {
    PlusHTTPCaller::Call call{"GET", segments({QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("changes")}), {}, {}, std::nullopt, true};
    // A limit of 0 or below becomes 1, and 500 becomes 200.
    call.query.push_back({QStringLiteral("limit"), QString::number(std::clamp(limit, 1, 200))});
    // An empty cursor is left out like an absent one, so no blank cursor parameter is sent.
    if (cursor && !cursor->isEmpty()) call.query.push_back({QStringLiteral("cursor"), *cursor});
    if (includeCiphertext) call.query.push_back({QStringLiteral("include"), QStringLiteral("ciphertext")});
    auto task = m_caller.send<SyncChangesPage>(
        std::move(call), [](const PlusHTTPResponse &r) { return orDecodeError(SyncWire::changesPage(body(r))); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<SyncRemoteRecord>> SyncAPIClient::getRecord(QString id, std::stop_token stop) {
    PlusHTTPCaller::Call call{"GET", segments({QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("records"), id}), {}, {}, std::nullopt, true};
    std::exception_ptr failure;
    try {
        auto task = m_caller.send<std::optional<SyncRemoteRecord>>(
            std::move(call),
            [id](const PlusHTTPResponse &r) {
                auto record = orDecodeError(SyncWire::record(body(r), &r.headers));
                // Another record's data would move its tag and key id onto this one.
                if (record.id != id) throw SyncAPIDecodeError();
                return std::optional<SyncRemoteRecord>(std::move(record));
            },
            stop);
        // The await has to stay inside the try: a failure of the task is thrown here, and
        // returning the task unawaited would bypass the handler.
        co_return co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // A 404 means there is no such record and is a normal result; anything else is thrown on as it
    // was caught.
    if (isNotFound(failure)) co_return std::nullopt;
    std::rethrow_exception(failure);
}

QCoro::Task<SyncPutResult> SyncAPIClient::putRecord(QString id, SyncRecordWrite write, std::optional<QString> ifMatch,
                                                    bool createOnly, std::stop_token stop) {
    PlusHTTPCaller::Call call{"PUT", segments({QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("records"), id}), {}, {},
                              write.json().canonicalBytes(), true};
    // Three kinds of write: createOnly asks that no record exists yet and wins over ifMatch; a tag
    // such as v7 goes out as If-Match: "v7"; with neither, the write is unconditional.
    if (createOnly) call.headers.push_back({QStringLiteral("If-None-Match"), QStringLiteral("*")});
    else if (ifMatch) call.headers.push_back({QStringLiteral("If-Match"), SyncWire::quotedTag(*ifMatch)});
    auto task = m_caller.send<SyncPutResult>(
        std::move(call),
        [id](const PlusHTTPResponse &r) {
            auto record = orDecodeError(SyncWire::record(body(r), &r.headers));
            // The same identity check as in getRecord: the returned tag must belong to the record
            // that was written.
            if (record.id != id) throw SyncAPIDecodeError();
            // Status 201 is HTTP's "Created"; another successful status is reported as an update
            // of an existing record.
            return SyncPutResult{std::move(record), r.status == 201};
        },
        stop);
    co_return co_await std::move(task);
}

// Delegates with an empty seal, so no seal headers are sent. The base class's deleteSealed calls
// deleteRecord, the opposite direction: without the override below, the two would call each other
// endlessly.
QCoro::Task<SyncRemoteRecord> SyncAPIClient::deleteRecord(QString id, QString hlc, std::optional<QString> ifMatch,
                                                          std::optional<QString> type, std::stop_token stop) {
    SyncDeletionSeal none;
    auto task = deleteSealed(std::move(id), std::move(hlc), std::move(ifMatch), std::move(type), std::move(none), stop);
    co_return co_await std::move(task);
}

QCoro::Task<SyncRemoteRecord> SyncAPIClient::deleteSealed(QString id, QString hlc, std::optional<QString> ifMatch,
                                                          std::optional<QString> type, SyncDeletionSeal seal, std::stop_token stop) {
    PlusHTTPCaller::Call call{"DELETE", segments({QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("records"), id}), {}, {},
                              std::nullopt, true};
    call.headers.push_back({QStringLiteral("X-HLC"), hlc});
    // The type is sent only when there is no tag, and the placeholder "unknown" is held back
    // rather than sent as a real type.
    if (ifMatch) call.headers.push_back({QStringLiteral("If-Match"), SyncWire::quotedTag(*ifMatch)});
    else if (type && *type != QLatin1String("unknown")) call.headers.push_back({QStringLiteral("X-Record-Type"), *type});
    // Key id and seal travel together; a key id without a seal is not sent.
    if (!seal.seal.isEmpty()) {
        call.headers.push_back({QStringLiteral("X-Key-Id"), seal.keyId});
        call.headers.push_back({QStringLiteral("X-Seal"), seal.seal});
    }
    auto task = m_caller.send<SyncRemoteRecord>(
        std::move(call),
        [id](const PlusHTTPResponse &r) {
            // A deletion must also answer with a full record, whose new tag and version the caller
            // gets back.
            auto record = orDecodeError(SyncWire::record(body(r), &r.headers));
            if (record.id != id) throw SyncAPIDecodeError();
            return record;
        },
        stop);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<SyncKeyBundleRecord>> SyncAPIClient::getKeyBundle(std::stop_token stop) {
    PlusHTTPCaller::Call call{"GET", segments({QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("key-bundle")}), {}, {}, std::nullopt, true};
    std::exception_ptr failure;
    try {
        auto task = m_caller.send<std::optional<SyncKeyBundleRecord>>(
            std::move(call),
            [](const PlusHTTPResponse &r) { return std::optional(orDecodeError(SyncWire::keyBundle(body(r), &r.headers))); }, stop);
        co_return co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // No stored bundle is an ordinary state, told apart from a failed request, which is thrown on.
    if (isNotFound(failure)) co_return std::nullopt;
    std::rethrow_exception(failure);
}

QCoro::Task<SyncKeyBundleRecord> SyncAPIClient::putKeyBundle(QString keyId, QString bundleBase64, std::optional<QString> ifMatch,
                                                             std::stop_token stop) {
    const SyncJSON doc = SyncJSON::object(
        {{"keyId", SyncJSON::string(keyId.toStdString())}, {"bundle", SyncJSON::string(bundleBase64.toStdString())}});
    PlusHTTPCaller::Call call{"PUT", segments({QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("key-bundle")}), {}, {},
                              doc.canonicalBytes(), true};
    // Without a tag the write carries no condition; there is no create-only form as in putRecord.
    if (ifMatch) call.headers.push_back({QStringLiteral("If-Match"), SyncWire::quotedTag(*ifMatch)});
    auto task = m_caller.send<SyncKeyBundleRecord>(
        std::move(call), [](const PlusHTTPResponse &r) { return orDecodeError(SyncWire::keyBundle(body(r), &r.headers)); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<void> SyncAPIClient::deleteAllSynced(bool keepKeyBundle, std::stop_token stop) {
    PlusHTTPCaller::Call call{"DELETE", segments({QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("all")}), {}, {}, std::nullopt, true};
    // The flag is written out for both values, so the choice never depends on what the server
    // assumes when it is absent.
    call.query.push_back({QStringLiteral("keepKeyBundle"), keepKeyBundle ? QStringLiteral("true") : QStringLiteral("false")});
    co_await m_caller.send(std::move(call), stop);
}

// Goes through the account client, so the SyncWire readers and the byte limits given to m_caller
// play no part here.
QCoro::Task<account::PlusAccount> SyncAPIClient::account(std::stop_token stop) { co_return co_await m_accountClient.getAccount(stop); }

}  // namespace pellix::sync
