#pragma once

#include "sync/hlc.h"
#include "text/syncjson.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace pellix::sync {

// What a version of a record supersedes: for each device that wrote the record, the last write
// of that device the version was made over (its own write included), as that write's whole stamp.
// It travels in the record's sealed plaintext, and in a deletion's seal, beside the stamp of the
// version it describes. Stamps order only versions neither of which supersedes the other.
class SyncVersion {
public:
    static constexpr const char *member = "supersedes";
    // Beside a chat's deletion, in its seal: each message deletion written with it, by record id,
    // and each its device held from before (the user's own, apart from the chat's).
    static constexpr const char *tookMember = "took";
    static constexpr const char *apartMember = "apart";
    // Beside a deletion written again, in its seal: the own writes of the deletions it stands for
    // (two that settled, each its own), which a write over it supersedes.
    static constexpr const char *deletionsMember = "deletions";
    // A write's entry is its stamp packed: milliseconds, then the counter within them.
    static constexpr std::int64_t counterSpan = HlcClock::maxCounter + 1;

    enum class Order { same, older, newer, concurrent };

    SyncVersion() = default;
    SyncVersion(QString stamp, std::map<QString, std::int64_t> writes, std::set<QString> unsealed = {});

    // The member of a version stamped stamp; none when absent, malformed or another stamp's.
    static std::optional<SyncVersion> read(const text::SyncJSON::Object &members, const QString &stamp);
    // The same from a state's kept fields (canonical JSON text).
    static std::optional<SyncVersion> read(const std::optional<QString> &kept, const QString &stamp);
    // What a served version says it supersedes. A member naming another stamp was carried on by a
    // build that does not know it: that build wrote over the version the member describes, so its
    // write supersedes that version and its own earlier writes. None when it says nothing.
    static std::optional<SyncVersion> readServed(const text::SyncJSON::Object &members, const Hlc &stamp);
    text::SyncJSON json() const;
    // The writes alone (a chat deletion's list of message deletions names them so).
    static std::optional<SyncVersion> readWrites(const text::SyncJSON &value);
    text::SyncJSON writesJson() const;

    // How this version stands to other: older when other supersedes it.
    Order against(const SyncVersion &other) const;
    bool atMost(const SyncVersion &other) const;
    // Both histories, described as the version stamped stamp.
    SyncVersion joined(const SyncVersion &other, const QString &stamp) const;
    // A write made by node over this version, stamped stamp: the node's entry moves past its last
    // one, however the node's clock moved since.
    SyncVersion writtenBy(const QString &node, const Hlc &stamp) const;
    SyncVersion describing(const QString &stamp) const;
    // Whether this version covers the write stamped stamp (that stamp's writer's entry reaches it).
    bool covers(const Hlc &stamp) const;

    // A deletion without a seal says nothing and vouches for no stamp: it is known by the version
    // it took. A version written over one names that version (an entry apart from every writer's),
    // so every device that took that deletion, under whatever stamp it was served, sees it
    // superseded; and lists the stamps it was served under (compared with nothing), so a replay of
    // it is known for what it is.
    SyncVersion overUnsealed(const QString &stampOfWhatItTook, const QString &servedStamp) const;
    bool listsUnsealed(const QString &servedStamp) const { return m_unsealed.contains(servedStamp); }
    // This version, listing the stamps of unsealed deletions other lists too.
    SyncVersion listing(const SyncVersion &other) const;
    // This version without the entries of the unsealed deletions it met, where other lists every
    // stamp they were served under: other's writer met them too, over whatever version its device
    // took them. Unchanged otherwise.
    SyncVersion apartFromUnsealedKnownTo(const SyncVersion &other) const;

    const QString &stamp() const { return m_stamp; }
    const std::map<QString, std::int64_t> &writes() const { return m_writes; }
    const std::set<QString> &unsealed() const { return m_unsealed; }
    bool operator==(const SyncVersion &) const = default;

    static std::int64_t packed(const Hlc &stamp);
    // What a version that says nothing of its history (an earlier build's) is known to supersede:
    // its own write, by its whole stamp.
    static SyncVersion implied(const Hlc &stamp);

    // Kept fields (canonical JSON text of an object, or none) with the member set to version, or
    // taken out when version is none.
    static std::optional<QString> keptWith(const std::optional<QString> &kept, const std::optional<SyncVersion> &version);

private:
    static std::optional<SyncVersion> readAny(const text::SyncJSON::Object &members);

    QString m_stamp;
    std::map<QString, std::int64_t> m_writes;
    std::set<QString> m_unsealed;
};

}  // namespace pellix::sync
