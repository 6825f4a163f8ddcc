// The write half of the engine: the local change scan, the push with its error classification,
// and the key migration.
#include "syncengine/syncengine.h"
#include "syncengine/syncenginefailures.h"

#include "sync/synccrypto.h"
#include "sync/syncrecordcodec.h"

#include <QElapsedTimer>

#include <algorithm>

namespace pellix::syncengine {

using detail::gatewayFailed;
using detail::storeFailed;

using account::PlusAPIError;
using account::PlusErrorCode;
using syncstore::SyncRecordState;
using sync::SyncType;

namespace {

SyncEngineError sealFailed() { return SyncEngineError{QStringLiteral("a record could not be sealed")}; }

// What one refused write does to the pass.
struct Classified {
    std::optional<SyncBlock> block;
    std::optional<qint64> retryAfterMs;
    std::optional<SyncRecordState::Status> refused;  // the record is refused; the pass goes on
};

Classified classify(const PlusAPIError &error) {
    switch (error.kind()) {
    case PlusAPIError::Kind::notSignedIn: return {SyncBlock::signedOut, {}, {}};
    case PlusAPIError::Kind::network:
    case PlusAPIError::Kind::malformedResponse:
    case PlusAPIError::Kind::tooLarge:
    case PlusAPIError::Kind::endpointRefused: return {{}, 2000, {}};
    case PlusAPIError::Kind::server: break;
    }
    const auto &server = *error.serverError();
    if (server.code == PlusErrorCode::moduleDisabled) return {SyncBlock::serverOff, {}, {}};
    if (server.code == PlusErrorCode::quotaExceeded) return {SyncBlock::quotaFull, {}, {}};
    if (server.status == 422 && std::any_of(server.fieldPaths.begin(), server.fieldPaths.end(),
                                            [](const QString &path) { return path.toLower().contains(QLatin1String("hlc")); }))
        return {SyncBlock::clockWrong, {}, {}};
    if (server.status == 401) return {SyncBlock::signedOut, {}, {}};
    if (server.code == PlusErrorCode::invalidRequest || server.code == PlusErrorCode::validationError ||
        server.code == PlusErrorCode::unsupportedMediaType)
        return {{}, {}, SyncRecordState::Status::rejected};
    if (server.code == PlusErrorCode::payloadTooLarge) return {{}, {}, SyncRecordState::Status::tooLarge};
    if (server.status == 429) return {{}, SyncEngine::outcome(error).afterMs, {}};
    return {{}, 2000, {}};
}

bool isPrecondition(const PlusAPIError &e, bool required) {
    if (e.kind() != PlusAPIError::Kind::server) return false;
    return e.code() == PlusErrorCode::preconditionFailed || (required && e.code() == PlusErrorCode::preconditionRequired);
}

int operationClass(const SyncRecordState &s) {
    if (s.pendingOp != SyncRecordState::Op::remove) return 0;
    return s.type == QLatin1String("message") ? 1 : 2;
}

int typeRank(const SyncRecordState &s) {
    const auto type = sync::SyncTypes::fromRawValue(s.type);
    return type ? sync::SyncTypes::priority(*type) : 99;
}

}  // namespace

bool SyncEngine::pushOrder(const SyncRecordState &a, const SyncRecordState &b) {
    const auto key = [](const SyncRecordState &s) { return std::tuple(operationClass(s), typeRank(s), s.updatedAt); };
    return key(a) < key(b);
}

std::optional<QString> SyncEngine::usableStamp(const std::optional<QString> &pending) const {
    if (!pending) return std::nullopt;
    const auto parsed = sync::Hlc::parse(*pending);
    if (parsed && parsed->ms > boundMs()) return std::nullopt;
    return pending;
}

QCoro::Task<SyncStep> SyncEngine::repairClock() {
    if (!m_hlcClock) co_return SyncStep{};
    const qint64 wall = now();
    if (m_hlcClock->state().first <= wall + sync::HlcClock::maxFutureSkewMs) co_return SyncStep{};
    // A wrong wall clock took the clock beyond what the server accepts; no device holds such a
    // stamp, so it starts again from the wall clock.
    m_hlcClock = std::make_unique<sync::HlcClock>(
        m_node, [clock = m_clock] { return clock->nowMs(); }, std::pair<std::int64_t, std::int64_t>{wall, 0},
        [](std::int64_t, std::int64_t) {});
    co_return co_await saveClock();
}

QCoro::Task<SyncStep> SyncEngine::scanLocal(std::stop_token stop) {
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return loaded;
    const qint64 at = now();
    const QSet<sync::SyncCategory> enabled = m_categories();
    std::vector<SyncType> types(sync::SyncTypes::allCases.begin(), sync::SyncTypes::allCases.end());
    sync::SyncTypes::sortByPriority(types);

    for (const SyncType type : types) {
        if (!enabled.contains(sync::SyncTypes::category(type))) continue;
        if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
        m_contexts.clear();
        const QString wire = sync::SyncTypes::wire(type);
        auto listed = co_await m_store.statesChecked(wire);
        if (!listed) co_return std::unexpected(storeFailed(listed.error()));
        QHash<QString, qsizetype> byId;
        for (qsizetype i = 0; i < qsizetype(listed->size()); ++i) byId.insert((*listed)[i].recordId, i);
        QSet<QString> seen;
        int offset = 0;

        for (;;) {
            auto page = co_await m_gateway.pageChecked(type, offset, scanPage);
            if (!page) co_return std::unexpected(gatewayFailed(page.error()));
            std::vector<SyncRecordState> changed;
            for (const auto &local : page->rows) {
                const QString recordId = sync::SyncRecordIds::forEntity(wire, local.entityId);
                seen.insert(recordId);
                const auto found = byId.constFind(recordId);
                std::optional<SyncRecordState> existing;
                if (found != byId.constEnd()) existing = (*listed)[*found];
                if (type == SyncType::setting && local.isDefault && !existing) continue;

                syncstore::SyncRow fields = local.row;
                std::optional<QString> parentRecordId;
                if (local.parentEntityId) {
                    parentRecordId = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), *local.parentEntityId);
                    if (type == SyncType::message && !m_contexts.contains(*local.parentEntityId)) {
                        const auto rows = co_await m_gateway.treeRows(*local.parentEntityId);
                        m_contexts.insert(*local.parentEntityId, syncstore::SyncTreeBoundary::chatContext(rows));
                    }
                }
                if (type == SyncType::message) {
                    const auto *context = local.parentEntityId ? &m_contexts[*local.parentEntityId] : nullptr;
                    for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(
                             local, existing, context && context->branched, context ? &context->links : nullptr))
                        fields.insert_or_assign(key, value);
                }
                const QString hash = rowHash(fields);

                if (!existing) {
                    SyncRecordState fresh(recordId, wire);
                    fresh.entityId = local.entityId;
                    fresh.parentRecordId = parentRecordId;
                    fresh.pendingOp = SyncRecordState::Op::upsert;
                    fresh.pendingHlc = m_hlcClock->tick().encode();
                    fresh.pendingHash = hash;
                    fresh.updatedAt = at;
                    changed.push_back(std::move(fresh));
                    continue;
                }
                SyncRecordState s = *existing;
                if (!s.applied) continue;  // a remote version waits to be applied
                if (s.syncedHash == std::optional<QString>(hash)) {
                    // A version written again over an older one the server served stays pending.
                    if (s.pendingOp != SyncRecordState::Op::none && !resending(s)) {
                        s.pendingOp = SyncRecordState::Op::none;
                        s.pendingHlc.reset();
                        s.pendingHash.reset();
                        s.updatedAt = at;
                        changed.push_back(std::move(s));
                    }
                    continue;
                }
                if (s.rejectedHash == std::optional<QString>(hash)) continue;
                if (s.pendingOp == SyncRecordState::Op::upsert && s.pendingHash == std::optional<QString>(hash)) continue;
                s.entityId = local.entityId;
                if (parentRecordId) s.parentRecordId = parentRecordId;
                s.pendingOp = SyncRecordState::Op::upsert;
                s.pendingHlc = m_hlcClock->tick().encode();
                s.pendingHash = hash;
                if (s.status == SyncRecordState::Status::tooLarge || s.status == SyncRecordState::Status::rejected)
                    s.status = SyncRecordState::Status::ok;
                s.updatedAt = at;
                changed.push_back(std::move(s));
            }
            if (!changed.empty()) {
                auto put = co_await m_store.upsertChecked(std::move(changed));
                if (!put) co_return std::unexpected(storeFailed(put.error()));
            }
            // A page may give fewer rows than places (a message of no chat gives none), so only
            // the list's end ends the scan.
            if (page->end) break;
            if (page->next <= offset)
                co_return std::unexpected(gatewayFailed(syncstore::SyncGatewayError{
                    QStringLiteral("the %1 page at %2 did not move on").arg(wire).arg(offset)}));
            offset = page->next;
        }

        if (type == SyncType::setting) continue;  // settings are never deleted
        // Whether a vanished message's chat is gone too: its deletion then goes with the chat's.
        QHash<QString, bool> chatGone;
        const auto goneWithChat = [&](const SyncRecordState &message) -> QCoro::Task<std::expected<bool, SyncEngineError>> {
            if (type != SyncType::message || !message.parentRecordId) co_return false;
            if (const auto known = chatGone.constFind(*message.parentRecordId); known != chatGone.constEnd()) co_return *known;
            auto chat = co_await m_store.stateChecked(*message.parentRecordId);
            if (!chat) co_return std::unexpected(storeFailed(chat.error()));
            bool gone = true;
            if (*chat && (*chat)->entityId) {
                auto still = co_await m_gateway.readChecked(SyncType::thread, *(*chat)->entityId);
                if (!still) co_return std::unexpected(gatewayFailed(still.error()));
                gone = !still->has_value();
            }
            chatGone.insert(*message.parentRecordId, gone);
            co_return gone;
        };
        for (const auto &s : *listed) {
            if (seen.contains(s.recordId) || !shownHere(s)) continue;
            auto still = co_await m_gateway.readChecked(type, *s.entityId);
            if (!still) co_return std::unexpected(gatewayFailed(still.error()));
            if (*still) continue;  // made after its page was read, or moved between pages
            // Never sent from here, it is gone with nothing to tell; but a conflict copy is made as
            // one version wherever its contest is met, and another device's may stand on the
            // server unmet here: its deletion goes out as any other.
            if (!goneTells(s)) {
                auto dropped = co_await m_store.deleteStateChecked(s.recordId);
                if (!dropped) co_return std::unexpected(storeFailed(dropped.error()));
                continue;
            }
            if (s.pendingOp == SyncRecordState::Op::remove) continue;
            auto withChat = goneWithChat(s);
            const auto together = co_await std::move(withChat);
            if (!together) co_return std::unexpected(together.error());
            SyncRecordState gone = s;
            gone.pendingOp = SyncRecordState::Op::remove;
            gone.pendingHlc = m_hlcClock->tick().encode();
            gone.pendingHash.reset();
            gone.unknownFields = keptMarkingText(gone.unknownFields, withChatKey,
                                                 *together ? std::optional<QString>(QStringLiteral("1")) : std::nullopt);
            gone.updatedAt = at;
            auto put = co_await m_store.upsertChecked(std::move(gone));
            if (!put) co_return std::unexpected(storeFailed(put.error()));
        }
    }
    co_return co_await saveClock();
}

QCoro::Task<std::expected<SyncEngine::SyncPushResult, SyncEngineError>> SyncEngine::push(sync::SyncKeyring keyring,
                                                                                         std::stop_token stop) {
    std::expected<SyncPushResult, SyncEngineError> result = SyncPushResult{};
    std::exception_ptr thrown;
    try {
        auto pass = pushPass(std::move(keyring), stop);
        result = co_await std::move(pass);
    } catch (...) {
        thrown = std::current_exception();
    }
    auto saved = co_await savePushed();
    if (thrown) std::rethrow_exception(thrown);
    if (!saved && result) co_return std::unexpected(saved.error());
    co_return result;
}

QCoro::Task<SyncStep> SyncEngine::keepPushed(SyncRecordState state) {
    if (m_pushSaves.empty()) m_pushSavesHeld.start();
    m_pushSaves.push_back(std::move(state));
    if (int(m_pushSaves.size()) < pageLimit && m_pushSavesHeld.elapsed() < pushSaveHoldMs) co_return SyncStep{};
    co_return co_await savePushed();
}

QCoro::Task<SyncStep> SyncEngine::savePushed() {
    if (m_pushSaves.empty()) co_return SyncStep{};
    auto saves = std::exchange(m_pushSaves, {});
    auto put = co_await m_store.upsertChecked(std::move(saves));
    if (!put) co_return std::unexpected(storeFailed(put.error()));
    co_return SyncStep{};
}

QCoro::Task<std::expected<SyncEngine::SyncPushResult, SyncEngineError>> SyncEngine::pushPass(sync::SyncKeyring keyring,
                                                                                             std::stop_token stop) {
    auto repaired = co_await repairClock();
    if (!repaired) co_return std::unexpected(repaired.error());
    const QByteArray recordKey = keyring.currentRecordKey();
    auto pending = co_await m_store.pendingChecked();
    if (!pending) co_return std::unexpected(storeFailed(pending.error()));
    std::vector<SyncRecordState> list = std::move(*pending);
    std::stable_sort(list.begin(), list.end(), pushOrder);
    m_pushContexts.clear();
    SyncPushResult result;
    bool first = true;

    // The states of the next records and their entities, each read together: as many as were
    // pushed while the ones before were held, twice over, up to a page, so a slow pace never
    // sends a row read long before. Read again after a write that met a conflict, whose
    // resolution may have changed them.
    QHash<QString, SyncRecordState> ahead;
    QHash<QString, std::optional<syncstore::SyncLocalRow>> aheadRows;  // by record id
    size_t aheadFrom = 0;
    size_t aheadEnd = 0;
    QElapsedTimer aheadRead;
    for (size_t at = 0; at < list.size(); ++at) {
        if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
        if (at >= aheadEnd || aheadRead.elapsed() >= pushSaveHoldMs) {
            const size_t many = aheadEnd == 0 ? size_t(pageLimit) : std::clamp<size_t>(2 * (at - aheadFrom), 1, pageLimit);
            aheadFrom = at;
            aheadEnd = std::min(list.size(), at + many);
            QStringList ids;
            for (size_t i = at; i < aheadEnd; ++i) ids.push_back(list[i].recordId);
            auto read = co_await m_store.statesOfChecked(ids);
            if (!read) co_return std::unexpected(storeFailed(read.error()));
            ahead.clear();
            aheadRows.clear();
            std::vector<std::pair<SyncType, QString>> wanted;
            QStringList wantedIds;
            for (auto &s : *read) {
                const auto type = sync::SyncTypes::fromRawValue(s.type);
                if (type && s.entityId && s.pendingOp == SyncRecordState::Op::upsert) {
                    wanted.emplace_back(*type, *s.entityId);
                    wantedIds.push_back(s.recordId);
                }
                ahead.insert(s.recordId, std::move(s));
            }
            if (!wanted.empty()) {
                auto rows = co_await m_gateway.readManyChecked(std::move(wanted));
                if (!rows) co_return std::unexpected(gatewayFailed(rows.error()));
                for (qsizetype i = 0; i < wantedIds.size(); ++i) aheadRows.insert(wantedIds[i], std::move((*rows)[size_t(i)]));
            }
            aheadRead.start();
        }
        const auto found = ahead.find(list[at].recordId);
        if (found == ahead.end()) continue;
        SyncRecordState state = std::move(*found);
        ahead.erase(found);
        const auto type = sync::SyncTypes::fromRawValue(state.type);
        if (state.pendingOp == SyncRecordState::Op::none || !type ||
            !m_categories().contains(sync::SyncTypes::category(*type)))
            continue;
        if (!first) {
            auto waiting = m_pace(stop);
            co_await std::move(waiting);
            if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
        }
        first = false;

        std::optional<syncstore::SyncLocalRow> local;
        if (state.pendingOp == SyncRecordState::Op::upsert && state.entityId) {
            const auto row = aheadRows.find(state.recordId);
            if (row != aheadRows.end()) {
                local = std::move(*row);
            } else {
                auto read = co_await m_gateway.readChecked(*type, *state.entityId);
                if (!read) co_return std::unexpected(gatewayFailed(read.error()));
                local = std::move(*read);
            }
        }
        std::expected<bool, SyncEngineError> written = false;
        std::optional<PlusAPIError> failure;
        try {
            if (state.pendingOp == SyncRecordState::Op::remove) {
                auto step = co_await pushDelete(state, *type, recordKey, keyring.current(), stop);
                written = std::move(step);
            } else {
                auto step = co_await pushUpsert(state, *type, std::move(local), recordKey, keyring.current(), stop);
                written = std::move(step);
            }
        } catch (const PlusAPIError &e) {
            failure = e;
        }
        if (!failure) {
            if (!written) co_return std::unexpected(written.error());
            if (*written) {
                ++result.pushed;
            } else {
                result.again = true;
                aheadEnd = at + 1;
            }
            continue;
        }

        const Classified c = classify(*failure);
        if (c.refused) {
            state.status = *c.refused;
            state.pendingOp = SyncRecordState::Op::none;
            state.rejectedHash = state.pendingHash;
            state.lastError = account::PlusErrorCodes::rawValue(failure->code().value_or(PlusErrorCode::unknown));
            state.attempts += 1;
            state.updatedAt = now();
            auto put = co_await keepPushed(std::move(state));
            if (!put) co_return std::unexpected(put.error());
            continue;
        }
        if (c.block == SyncBlock::clockWrong) {
            // The stamp itself was refused: the next attempt takes a fresh one, not the same again.
            state.pendingHlc.reset();
            auto put = co_await keepPushed(std::move(state));
            if (!put) co_return std::unexpected(put.error());
        }
        result.block = c.block;
        result.retryAfterMs = c.retryAfterMs;
        co_return result;
    }
    co_return result;
}

QCoro::Task<std::expected<bool, SyncEngineError>> SyncEngine::pushUpsert(SyncRecordState state, SyncType type,
                                                                         std::optional<syncstore::SyncLocalRow> read,
                                                                         QByteArray recordKey, QString keyId,
                                                                         std::stop_token stop) {
    if (!state.entityId) {
        auto dropped = co_await m_store.deleteStateChecked(state.recordId);
        if (!dropped) co_return std::unexpected(storeFailed(dropped.error()));
        co_return true;
    }
    // Gone since the scan: the next one sends its deletion. A write over a deletion held is the
    // only sign of its user's deletion, so it stays till then.
    if (!read && writtenOverDeletion(state)) co_return false;
    if (!read) {
        state.pendingOp = SyncRecordState::Op::none;
        state.pendingHlc.reset();
        state.pendingHash.reset();
        auto put = co_await keepPushed(std::move(state));
        if (!put) co_return std::unexpected(put.error());
        co_return true;
    }
    const syncstore::SyncLocalRow local = std::move(*read);
    syncstore::SyncRow fields = local.row;
    syncstore::SyncRow tree;
    if (type == SyncType::message) {
        const QString thread = local.parentEntityId.value_or(QString());
        const auto found = m_pushContexts.constFind(thread);
        if (found == m_pushContexts.constEnd() || (found->branched && !found->links.contains(local.entityId))) {
            const auto rows = co_await m_gateway.treeRows(thread);
            m_pushContexts.insert(thread, syncstore::SyncTreeBoundary::chatContext(rows));
        }
        const auto &context = m_pushContexts[thread];
        tree = syncstore::SyncTreeBoundary::outgoingPointers(local, state, context.branched, &context.links);
        for (const auto &[key, value] : tree) fields.insert_or_assign(key, value);
    }
    const QString hash = rowHash(fields);

    syncstore::SyncRow kept;
    if (state.unknownFields) {
        const auto parsed = text::SyncJSON::parse(*state.unknownFields);
        if (parsed && parsed->isObject()) kept = parsed->asObject();
    }
    std::erase_if(kept, [](const auto &member) { return member.first.starts_with('~'); });
    // What a version supersedes is written below; what earlier builds wrote beside it is no
    // member of a version written now.
    std::erase_if(kept, [](const auto &member) { return historyMember(member.first); });
    if (tree.contains("treeV"))
        for (const char *key : {"variantSetId", "variantOrdinal", "archivedBranchId"}) kept.erase(key);
    const qint64 at = now();
    std::optional<QString> stored = usableStamp(state.pendingHlc);
    // The version held here written again goes under its own stamp, saying what it said (under a
    // fresh one where the server would refuse its own, still the same version); a row changed
    // since the scan made it one is a new version, stamped now.
    const bool resend = state.pendingHlc && state.pendingHlc == state.hlc && state.syncedHash == std::optional<QString>(hash) &&
                        !state.deleted;
    if (stored && stored == state.hlc && !resend) stored.reset();
    const QString hlc = stored ? *stored : m_hlcClock->tick().encode();
    // One held that said nothing goes again as it came, saying nothing.
    const bool plain = resend && stored == state.hlc && saidNothing(state);
    const std::optional<sync::SyncVersion> held = versionHeld(state);
    if (resend) {
        if (held && !plain) kept.insert_or_assign(sync::SyncVersion::member, held->describing(hlc).json());
    } else {
        const auto stamp = sync::Hlc::parse(hlc);
        kept.insert_or_assign(sync::SyncVersion::member, writtenOver(state).writtenBy(m_node, stamp.value_or(sync::Hlc{0, 0, m_node})).json());
    }
    syncstore::SyncRow plainObject = kept;
    for (const auto &[key, value] : fields) plainObject.insert_or_assign(key, value);
    const QByteArray plaintext = text::SyncJSON::object(std::move(plainObject)).canonicalBytes();
    if (plaintext.size() > sync::SyncCrypto::maxPlaintextBytes) {
        state.status = SyncRecordState::Status::tooLarge;
        state.pendingOp = SyncRecordState::Op::none;
        state.rejectedHash = hash;
        state.updatedAt = at;
        auto put = co_await keepPushed(std::move(state));
        if (!put) co_return std::unexpected(put.error());
        co_return true;
    }
    const QString wire = sync::SyncTypes::wire(type);
    auto sealed = sync::SyncRecordCodec::sealToBase64(recordKey, state.recordId, wire, sync::SyncCrypto::recordSchemaVersion,
                                                      keyId, hlc, plaintext);
    if (!sealed) co_return std::unexpected(sealFailed());
    sync::SyncRecordWrite body{wire, hlc, keyId, sync::SyncCrypto::recordSchemaVersion, *sealed};

    std::optional<sync::SyncPutResult> put;
    std::optional<PlusAPIError> failure;
    try {
        auto answer = co_await m_api->putRecord(state.recordId, body, state.etag, !state.etag, stop);
        put = std::move(answer);
    } catch (const PlusAPIError &e) {
        failure = e;
    }
    if (failure) {
        if (isPrecondition(*failure, true)) co_return co_await resolvePushConflict(std::move(state), stop);
        throw *failure;
    }

    const std::optional<QString> previousUnknown = state.unknownFields;
    state.etag = put->record.etag;
    state.hlc = hlc;
    state.keyId = keyId;
    state.deleted = false;
    state.syncedHash = hash;
    if (!(state.pendingHash && *state.pendingHash != hash)) {
        state.pendingOp = SyncRecordState::Op::none;
        state.pendingHlc.reset();
        state.pendingHash.reset();
    }
    state.unknownFields = unknownFieldsText(previousUnknown, kept);
    // Kept as it was held: what it is known to supersede here, and that it said nothing.
    if (plain) state.unknownFields = keptMarkingText(sync::SyncVersion::keptWith(state.unknownFields, held), saidNothingKey, hlc);
    if (!state.pointers) {
        const auto role = syncstore::SyncRowRead::string("roleRaw", tree);
        if (const auto pointers = syncstore::SyncTreeBoundary::localPointers(tree, role))
            state.pointers = QString::fromStdString(text::SyncJSON::object(*pointers).canonicalString());
    }
    state.parkedPlaintext.reset();
    // What the server holds now is the row this device shows: no version waits to be applied
    // (one it could not open, met before its write went over it, no longer stands).
    state.applied = true;
    state.status = SyncRecordState::Status::ok;
    state.lastError.reset();
    state.attempts = 0;
    state.updatedAt = at;
    auto saved = co_await keepPushed(std::move(state));
    if (!saved) co_return std::unexpected(saved.error());
    co_return true;
}

QCoro::Task<std::expected<bool, SyncEngineError>> SyncEngine::pushDelete(SyncRecordState state, SyncType type,
                                                                         QByteArray recordKey, QString keyId,
                                                                         std::stop_token stop) {
    const bool resend = state.deleted && state.pendingHlc && state.pendingHlc == state.hlc;
    // One held without a seal goes again as it is held, unsealed, under the stamp it came with
    // (whatever this device's bound), so every device knows it again: this device's seal would
    // vouch for a stamp that only the server gave. Beside a sealed deletion that yielded to it,
    // it goes as that one, sealed under its stamp and naming both: a write over the unsealed one
    // alone is then no write over the pair on any device.
    const std::optional<QString> sealedBeside = resend && unsealedStamp(state) ? sealedDeletionBeside(state) : std::nullopt;
    const bool unsealed = resend && unsealedStamp(state).has_value() && !sealedBeside;
    const std::optional<QString> stored = unsealed ? state.pendingHlc : usableStamp(sealedBeside ? sealedBeside : state.pendingHlc);
    const QString hlc = stored ? *stored : m_hlcClock->tick().encode();
    // The deletion held here written again says what it said; a deletion made here supersedes
    // the version it takes.
    std::optional<sync::SyncVersion> version = versionHeld(state);
    if (resend && version) {
        version = version->describing(hlc);
    } else if (!resend) {
        const auto stamp = sync::Hlc::parse(hlc);
        version = writtenOver(state).writtenBy(m_node, stamp.value_or(sync::Hlc{0, 0, m_node}));
    }
    // A chat's deletion names the message deletions written with it: a restore of the chat
    // brings back exactly those, written over them.
    MessageDeletions messages;
    if (type == SyncType::thread) {
        if (resend) {
            messages.took = keptValue(state.unknownFields, sync::SyncVersion::tookMember);
            messages.apart = keptValue(state.unknownFields, sync::SyncVersion::apartMember);
        } else {
            auto named = co_await messageDeletionsOf(state.recordId);
            if (!named) co_return std::unexpected(named.error());
            messages = std::move(*named);
        }
    }
    std::optional<sync::SyncDeletionSeal> seal;
    if (!unsealed) {
        QByteArray history;
        if (version) {
            text::SyncJSON::Object members;
            members.emplace(sync::SyncVersion::member, version->json());
            if (messages.took) members.emplace(sync::SyncVersion::tookMember, *messages.took);
            if (messages.apart) members.emplace(sync::SyncVersion::apartMember, *messages.apart);
            // Written again for two deletions that settled here, it names both, so a write over it
            // supersedes both.
            if (const auto marked = resend ? overDeletion(state) : std::nullopt; marked && marked->second.writes().size() > 1)
                members.emplace(sync::SyncVersion::deletionsMember, marked->second.writesJson());
            history = text::SyncJSON::object(std::move(members)).canonicalBytes();
        }
        // Sealed as a live record is, so every device judges the deletion by what it supersedes.
        auto sealed = sync::SyncRecordCodec::sealDeletionToBase64(recordKey, state.recordId, keyId, hlc, history);
        if (!sealed) co_return std::unexpected(sealFailed());
        seal = sync::SyncDeletionSeal{keyId, *sealed};
    }
    const QString wire = sync::SyncTypes::wire(type);
    std::optional<sync::SyncRemoteRecord> tombstone;
    std::optional<PlusAPIError> failure;
    QString sentAs = hlc;
    try {
        // No temporary of the call lives across its suspension (the compiler destroys it twice).
        if (seal) {
            auto deleting = m_api->deleteSealed(state.recordId, hlc, state.etag, wire, std::move(*seal), stop);
            auto answer = co_await std::move(deleting);
            tombstone = std::move(answer);
        } else {
            auto deleting = m_api->deleteRecord(state.recordId, hlc, state.etag, wire, stop);
            auto answer = co_await std::move(deleting);
            tombstone = std::move(answer);
        }
    } catch (const PlusAPIError &e) {
        failure = e;
    }
    // One without a seal whose stamp the server no longer takes (beyond any clock it accepts, so
    // no device wrote it so): again under this device's bound, still unsealed. It is held under
    // the stamp it came with, its version listing the one it went under, which no device vouches for.
    const auto bounded = sync::Hlc::parse(hlc);
    if (failure && unsealed && bounded && bounded->ms > boundMs() && classify(*failure).block == SyncBlock::clockWrong) {
        failure.reset();
        sentAs = sync::Hlc{boundMs(), bounded->counter, bounded->node}.encode();
        try {
            auto deleting = m_api->deleteRecord(state.recordId, sentAs, state.etag, wire, stop);
            auto answer = co_await std::move(deleting);
            tombstone = std::move(answer);
        } catch (const PlusAPIError &e) {
            failure = e;
        }
        if (version && !failure) version = version->listing(sync::SyncVersion(QString(), {}, {sentAs}));
    }
    if (failure) {
        if (isPrecondition(*failure, false)) co_return co_await resolvePushConflict(std::move(state), stop);
        throw *failure;
    }
    state.etag = tombstone->etag;
    if (!unsealed) state.keyId = keyId;
    // The deletion stands over whatever the server served before, opened here or not.
    state.status = SyncRecordState::Status::ok;
    state.lastError.reset();
    state.attempts = 0;
    // One held without a seal says nothing of its own: what it took stays kept.
    if (version) state.unknownFields = sync::SyncVersion::keptWith(state.unknownFields, version);
    if (type == SyncType::thread) {
        state.unknownFields = keptMember(state.unknownFields, sync::SyncVersion::tookMember, messages.took);
        state.unknownFields = keptMember(state.unknownFields, sync::SyncVersion::apartMember, messages.apart);
    }
    if (!unsealed) state.unknownFields = keptMarkingText(state.unknownFields, unsealedDeletionKey, std::nullopt);
    state.hlc = hlc;
    state.deleted = true;
    state.syncedHash.reset();
    state.pendingOp = SyncRecordState::Op::none;
    state.pendingHlc.reset();
    state.pendingHash.reset();
    state.updatedAt = now();
    auto put = co_await keepPushed(std::move(state));
    if (!put) co_return std::unexpected(put.error());
    co_return true;
}

QCoro::Task<std::expected<SyncEngine::MessageDeletions, SyncEngineError>> SyncEngine::messageDeletionsOf(QString chatRecordId) {
    // The message deletions of this pass are in the store first, as they were sent.
    auto saved = co_await savePushed();
    if (!saved) co_return std::unexpected(saved.error());
    auto states = co_await m_store.messageDeletionsChecked(chatRecordId);
    if (!states) co_return std::unexpected(storeFailed(states.error()));
    text::SyncJSON::Object took, apart;
    for (const auto &m : *states) {
        sync::SyncVersion deletion;
        if (m.pendingOp == SyncRecordState::Op::remove && !resending(m)) {
            const auto stamp = m.pendingHlc ? sync::Hlc::parse(*m.pendingHlc) : std::nullopt;
            if (!stamp) continue;
            deletion = writtenOver(m).writtenBy(m_node, *stamp);
        } else if (const auto held = versionHeld(m)) {
            deletion = *held;
        } else {
            continue;
        }
        (goesWithChat(m) ? took : apart).emplace(m.recordId.toStdString(), deletion.writesJson());
    }
    MessageDeletions out;
    if (!took.empty()) out.took = text::SyncJSON::object(std::move(took));
    if (!apart.empty()) out.apart = text::SyncJSON::object(std::move(apart));
    co_return out;
}

QCoro::Task<std::expected<bool, SyncEngineError>> SyncEngine::resolvePushConflict(SyncRecordState state, std::stop_token stop) {
    // The resolution reads and writes the store as the pull does: it finds the pass's writes there.
    auto written = co_await savePushed();
    if (!written) co_return std::unexpected(written.error());
    auto remote = co_await m_api->getRecord(state.recordId, stop);
    if (!remote) {
        state.etag.reset();
        state.hlc.reset();
        state.syncedHash.reset();
        state.updatedAt = now();
        auto put = co_await m_store.upsertChecked(std::move(state));
        if (!put) co_return std::unexpected(storeFailed(put.error()));
        co_return false;
    }
    // Another record in answer is refused: the next round meets the conflict again.
    if (!answers(remote, state.recordId)) co_return false;
    const auto ring = m_keyring();
    if (!ring) co_return false;
    auto received = co_await applyRemote(std::move(*remote), *ring, true);
    if (!received) co_return std::unexpected(received.error());
    auto saved = co_await saveClock();
    if (!saved) co_return std::unexpected(saved.error());
    co_return false;
}

QCoro::Task<std::expected<int, SyncEngineError>> SyncEngine::migrateToCurrentKey(std::stop_token stop) {
    auto turn = co_await takeTurn();
    const auto ring = m_keyring();
    if (!ring) co_return -1;
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return std::unexpected(loaded.error());
    auto listed = co_await m_store.onOlderKeyChecked(ring->current());
    if (!listed) co_return std::unexpected(storeFailed(listed.error()));
    const QByteArray currentKey = ring->currentRecordKey();
    int notMoved = 0;

    for (auto &state : *listed) {
        if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
        if (!state.keyId || !ring->has(*state.keyId)) {
            ++notMoved;
            continue;
        }
        auto remote = co_await m_api->getRecord(state.recordId, stop);
        if (!remote) continue;
        // A deletion is sealed as a live record is: one left under a key the ring then drops
        // opens nowhere, and the record it deleted stands on every device that did not take it.
        if (remote->deleted && state.deleted) {
            auto moving = moveDeletion(std::move(state), std::move(*remote), *ring, stop);
            auto moved = co_await std::move(moving);
            if (!moved) co_return std::unexpected(moved.error());
            if (!*moved) ++notMoved;
            continue;
        }
        if (remote->deleted || !remote->ciphertext) continue;
        // A copy that is not this record is never moved, whatever the client let through.
        if (!answers(remote, state.recordId) || remote->type != state.type) {
            ++notMoved;
            continue;
        }
        // Another version than the one held here, older or newer: the pull judges it first, and a
        // held version that supersedes it is written again by the push, under the current key.
        if (std::optional<QString>(remote->hlc) != state.hlc) {
            ++notMoved;
            continue;
        }
        if (remote->keyId == ring->current()) {
            state.keyId = remote->keyId;
            state.etag = remote->etag;
            auto put = co_await m_store.upsertChecked(std::move(state));
            if (!put) co_return std::unexpected(storeFailed(put.error()));
            continue;
        }
        const auto oldKey = ring->recordKey(remote->keyId);
        if (!oldKey || remote->schemaVersion < std::numeric_limits<int>::min() ||
            remote->schemaVersion > std::numeric_limits<int>::max()) {
            ++notMoved;
            continue;
        }
        const int schema = int(remote->schemaVersion);
        const auto plain = sync::SyncRecordCodec::openBase64(*oldKey, remote->id, remote->type, schema, remote->keyId,
                                                             remote->hlc, *remote->ciphertext);
        if (!plain || plain->size() > sync::SyncCrypto::maxPlaintextBytes) {
            ++notMoved;
            continue;
        }
        auto sealed = sync::SyncRecordCodec::sealToBase64(currentKey, remote->id, remote->type, schema, ring->current(),
                                                          remote->hlc, *plain);
        if (!sealed) co_return std::unexpected(sealFailed());
        sync::SyncRecordWrite body{remote->type, remote->hlc, ring->current(), schema, *sealed};

        std::optional<sync::SyncPutResult> put;
        std::optional<PlusAPIError> failure;
        try {
            auto answer = co_await m_api->putRecord(remote->id, body, remote->etag, false, stop);
            put = std::move(answer);
        } catch (const PlusAPIError &e) {
            failure = e;
        }
        if (failure) {
            if (!isPrecondition(*failure, false)) throw *failure;
            ++notMoved;
        } else {
            state.keyId = ring->current();
            state.etag = put->record.etag;
            state.updatedAt = now();
            auto saved = co_await m_store.upsertChecked(std::move(state));
            if (!saved) co_return std::unexpected(storeFailed(saved.error()));
        }
        auto waiting = m_pace(stop);
        co_await std::move(waiting);
    }
    co_return notMoved;
}

QCoro::Task<std::expected<bool, SyncEngineError>> SyncEngine::moveDeletion(SyncRecordState state, sync::SyncRemoteRecord remote,
                                                                         sync::SyncKeyring ring, std::stop_token stop) {
    // Another version than the deletion held here: the pull judges it first.
    if (!answers(remote, state.recordId) || std::optional<QString>(remote.hlc) != state.hlc) co_return false;
    if (!remote.ciphertext || remote.ciphertext->isEmpty() || remote.keyId == ring.current()) {
        // Held without a seal, or already under the current key: nothing to move.
        if (remote.ciphertext && !remote.ciphertext->isEmpty()) state.keyId = remote.keyId;
        else state.keyId.reset();
        state.etag = remote.etag;
        auto put = co_await m_store.upsertChecked(std::move(state));
        if (!put) co_return std::unexpected(storeFailed(put.error()));
        co_return true;
    }
    const auto oldKey = ring.recordKey(remote.keyId);
    if (!oldKey) co_return false;
    const auto history = sync::SyncRecordCodec::openDeletionBase64(*oldKey, remote.id, remote.keyId, remote.hlc, *remote.ciphertext);
    if (!history) co_return false;
    auto sealed = sync::SyncRecordCodec::sealDeletionToBase64(ring.currentRecordKey(), remote.id, ring.current(), remote.hlc, *history);
    if (!sealed) co_return std::unexpected(sealFailed());
    std::optional<sync::SyncRemoteRecord> tombstone;
    std::optional<PlusAPIError> failure;
    try {
        auto deleting = m_api->deleteSealed(remote.id, remote.hlc, remote.etag, state.type,
                                            sync::SyncDeletionSeal{ring.current(), *sealed}, stop);
        auto answer = co_await std::move(deleting);
        tombstone = std::move(answer);
    } catch (const PlusAPIError &e) {
        failure = e;
    }
    if (failure) {
        if (!isPrecondition(*failure, false)) throw *failure;
        co_return false;
    }
    state.keyId = ring.current();
    state.etag = tombstone->etag;
    state.updatedAt = now();
    auto saved = co_await m_store.upsertChecked(std::move(state));
    if (!saved) co_return std::unexpected(storeFailed(saved.error()));
    auto waiting = m_pace(stop);
    co_await std::move(waiting);
    co_return true;
}

}  // namespace pellix::syncengine
