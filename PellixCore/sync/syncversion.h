#pragma once

#include "sync/hlc.h"
#include "text/syncjson.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace pellix::sync {

// What a version of a record supersedes: for each device that wrote the record, the last write
// of that device the version was made over (its own write included). It travels in the record's
// sealed plaintext, and in a deletion's seal, beside the stamp of the version it describes: a
// member carried on by a build that does not know it names another stamp and is not taken.
// Stamps then order only versions neither of which supersedes the other.
class SyncVersion {
public:
    static constexpr const char *member = "supersedes";
    // Beside a deletion's own: the version it deleted. Beside a restore's (the write made over a
    // deletion held): the version it brings back, which is the one that deletion deleted.
    static constexpr const char *deletedMember = "deleted";
    static constexpr const char *restoresMember = "restores";

    enum class Order { same, older, newer, concurrent };

    SyncVersion() = default;
    SyncVersion(QString stamp, std::map<QString, std::int64_t> writes);

    // The member of a version stamped stamp; none when absent, malformed or another stamp's.
    static std::optional<SyncVersion> read(const text::SyncJSON::Object &members, const QString &stamp);
    // The same from a state's kept fields (canonical JSON text).
    static std::optional<SyncVersion> read(const std::optional<QString> &kept, const QString &stamp);
    // The member kept, whichever stamp it names: what a version that said nothing took over.
    static std::optional<SyncVersion> readKept(const std::optional<QString> &kept);
    text::SyncJSON json() const;
    // The writes alone, under one of the members beside a version's own (its stamp left empty).
    static std::optional<SyncVersion> readWrites(const text::SyncJSON::Object &members, const char *key);
    static std::optional<SyncVersion> readWrites(const std::optional<QString> &kept, const char *key);
    text::SyncJSON writesJson() const;
    // Whether other supersedes or is this version.
    bool atMost(const SyncVersion &other) const;

    // How this version stands to other: older when other supersedes it.
    Order against(const SyncVersion &other) const;
    // Made over the very write other describes (its stamp's writer's last write), though other
    // holds more: the rivals that write won over, taken in where the two were settled.
    bool madeOverWriteOf(const SyncVersion &other) const;
    // Both histories, described as the version stamped stamp.
    SyncVersion joined(const SyncVersion &other, const QString &stamp) const;
    // A write made by node over this version, stamped stamp (its milliseconds msOfStamp): the
    // node's entry moves past its last one, however the node's clock moved since.
    SyncVersion writtenBy(const QString &node, std::int64_t msOfStamp, const QString &stamp) const;
    SyncVersion describing(const QString &stamp) const;
    // A deletion without a seal says nothing and vouches for no stamp: a version written over
    // one names it by the very stamp it came with, apart from every writer's count (so a stamp
    // the server made up counts for that deletion alone).
    SyncVersion overUnsealed(const QString &stampOfDeletion) const;
    bool supersedesUnsealed(const QString &stampOfDeletion) const;

    const QString &stamp() const { return m_stamp; }
    const std::map<QString, std::int64_t> &writes() const { return m_writes; }
    bool operator==(const SyncVersion &) const = default;

    // What a version that says nothing of its history (an earlier build's) is known to supersede:
    // its own write, by its stamp's milliseconds.
    static SyncVersion implied(const Hlc &stamp);
    // How a version served stands to the one held here, from what either says it supersedes;
    // none when that cannot tell and the stamps decide. A version that says nothing is known
    // only by its own write, by its stamp where that stamp is its writer's (none for the
    // server's word alone): one superseded by the other, or none. Of two that name writes the
    // other lacks, one made over the other's own write supersedes it: what the other holds
    // beside that write lost to it.
    static std::optional<Order> judge(const std::optional<SyncVersion> &held, const std::optional<Hlc> &heldStamp,
                                      const std::optional<SyncVersion> &served, const std::optional<Hlc> &servedStamp);

    // Kept fields (canonical JSON text of an object, or none) with the member set to version, or
    // taken out when version is none.
    static std::optional<QString> keptWith(const std::optional<QString> &kept, const std::optional<SyncVersion> &version);

private:
    static std::optional<SyncVersion> readAny(const text::SyncJSON::Object &members);

    QString m_stamp;
    std::map<QString, std::int64_t> m_writes;
};

}  // namespace pellix::sync
