/*
 * Maps the enums of record states and conflicts to the texts they are stored as, and back. Each
 * enum has one table used in both directions by the two templates, so a pair cannot drift apart
 * between writing and reading.
 */
#include "syncstore/syncrecordstate.h"

#include <array>
#include <utility>

namespace pellix::syncstore {

namespace {
// The state database compares these texts literally in its SQL, so changing one here means
// changing the queries and the rows already stored. Note that remove is written as "delete".
const std::array<std::pair<SyncRecordState::Op, const char *>, 3> ops{{
    {SyncRecordState::Op::none, "none"}, {SyncRecordState::Op::upsert, "upsert"}, {SyncRecordState::Op::remove, "delete"}}};
const std::array<std::pair<SyncRecordState::Status, const char *>, 9> statuses{{
    {SyncRecordState::Status::ok, "ok"},
    {SyncRecordState::Status::tooLarge, "too_large"},
    {SyncRecordState::Status::rejected, "rejected"},
    {SyncRecordState::Status::unsupported, "unsupported"},
    {SyncRecordState::Status::foreign, "foreign"},
    {SyncRecordState::Status::unverified, "unverified"},
    {SyncRecordState::Status::unreadableKey, "unreadable_key"},
    {SyncRecordState::Status::parked, "parked"},
    {SyncRecordState::Status::closed, "closed"}}};
const std::array<std::pair<SyncConflict::Kind, const char *>, 3> kinds{{
    {SyncConflict::Kind::copy, "copy"}, {SyncConflict::Kind::newer, "newer"}, {SyncConflict::Kind::restored, "restored"}}};

// An enumerator without a table entry gives a null string, which parse then does not recognise;
// add the entry together with the enumerator.
template <class E, size_t N>
QString raw(const std::array<std::pair<E, const char *>, N> &table, E value) {
    for (const auto &[v, text] : table)
        if (v == value) return QString::fromLatin1(text);
    return {};
}

// The comparison is case sensitive and trims nothing: "OK" or "ok " gives nothing, and the caller
// picks the fallback.
template <class E, size_t N>
std::optional<E> parse(const std::array<std::pair<E, const char *>, N> &table, const QString &text) {
    for (const auto &[v, t] : table)
        if (text == QLatin1String(t)) return v;
    return std::nullopt;
}
}  // namespace

QString SyncRecordState::rawValue(Op op) { return raw(ops, op); }
QString SyncRecordState::rawValue(Status status) { return raw(statuses, status); }
std::optional<SyncRecordState::Op> SyncRecordState::opFromRaw(const QString &text) { return parse(ops, text); }
std::optional<SyncRecordState::Status> SyncRecordState::statusFromRaw(const QString &text) { return parse(statuses, text); }
QString SyncConflict::rawValue(Kind kind) { return raw(kinds, kind); }
std::optional<SyncConflict::Kind> SyncConflict::kindFromRaw(const QString &text) { return parse(kinds, text); }

}  // namespace pellix::syncstore
