/*
 * Adds up the counters of a restore or its preview and words them as English sentences. Each text
 * is built by collecting phrases for the counts above zero and joining them, so a zero count
 * leaves no trace. ActivationCounts describes what would act on its own, RestorePreview what
 * happens to the records; both take a locale for their numbers.
 */
#include "backup/restorerecords.h"

#include "backup/backupformat.h"
#include "text/counted.h"

namespace pellix::backup {

// Goes field by field: a counter added to the struct needs a line here too, or its count is lost
// when records are summed up.
void ActivationCounts::add(const ActivationCounts &o) {
    mcpServers += o.mcpServers;
    customProviders += o.customProviders;
    standingAgents += o.standingAgents;
    chatProviderAddresses += o.chatProviderAddresses;
    toolAgents += o.toolAgents;
    toolChats += o.toolChats;
    embeddingSettings += o.embeddingSettings;
}

// Counters that mean the same to the user are merged first: 1 custom provider and 2 chat provider
// addresses are given as one figure of 3.
QString ActivationCounts::groupsDescription(const QLocale &locale) const {
    QStringList phrases;
    auto phrase = [&](qint64 n, const char *one, const char *many, const QString &prefix = {}) {
        if (n <= 0) return;
        phrases << prefix + text::counted(n, QString::fromLatin1(one), QString::fromLatin1(many), locale);
    };
    phrase(mcpServers, "MCP server", "MCP servers");
    phrase(customProviderAddresses(), "custom provider address", "custom provider addresses");
    phrase(standingAgents, "standing agent", "standing agents");
    phrase(toolSwitches(), "agent or chat", "agents and chats", QStringLiteral("tools switched on for "));
    if (embeddingSettings > 0) phrases << QStringLiteral("a memory-embedding setting that sends memory text to another address");
    return phrases.join(QStringLiteral(", "));
}

// With nothing to report there is no sentence at all, rather than a verb without a subject.
// isEmpty tests the same groups that groupsDescription names, so past this check the list has at
// least one phrase.
std::optional<QString> ActivationCounts::sentence(bool activate, const QLocale &locale) const {
    if (isEmpty()) return std::nullopt;
    return groupsDescription(locale) +
           (activate ? QStringLiteral(" will become active.") : QStringLiteral(" will be restored turned off."));
}

std::optional<QString> ActivationCounts::restoredOffSentence(const QLocale &locale) const {
    if (isEmpty()) return std::nullopt;
    return QStringLiteral("Restored turned off: ") + groupsDescription(locale) + QLatin1Char('.');
}

qint64 RestoreIndex::totalCount() const {
    qint64 total = 0;
    for (const auto &[table, n] : counts) total += n;
    return total;
}

// A table without an entry reads as all zeros, and none is created by asking.
TableTally RestorePreview::tally(BackupTable table) const {
    const auto it = tallies.find(table);
    return it == tallies.end() ? TableTally{} : it->second;
}

namespace {
// The field is a callable rather than a member pointer, so the derived skipped() can be summed
// like the stored counters.
template <class F>
qint64 sum(const TableTallies &tallies, F field) {
    qint64 total = 0;
    for (const auto &[table, t] : tallies) total += field(t);
    return total;
}
}  // namespace

qint64 RestorePreview::totalAdd() const { return sum(tallies, [](const TableTally &t) { return t.add; }); }
qint64 RestorePreview::totalUpdate() const { return sum(tallies, [](const TableTally &t) { return t.update; }); }
qint64 RestorePreview::totalKeepBoth() const { return sum(tallies, [](const TableTally &t) { return t.keepBoth; }); }
qint64 RestorePreview::totalSkipped() const { return sum(tallies, [](const TableTally &t) { return t.skipped(); }); }
qint64 RestorePreview::totalDelete() const { return sum(tallies, [](const TableTally &t) { return t.deleted; }); }
qint64 RestorePreview::totalOrphans() const { return sum(tallies, [](const TableTally &t) { return t.orphans; }); }
qint64 RestorePreview::totalInvalid() const { return sum(tallies, [](const TableTally &t) { return t.invalid; }); }

// The clauses come in a fixed order and are joined by semicolons. A merge that adds 2 chats and
// finds 3 records already here reads "Will add 2 chats; skip 3 already here."
QString RestorePreview::summary(const QLocale &locale) const {
    QStringList clauses;
    if (mode == RestoreMode::replace) clauses << QStringLiteral("Will replace everything on this device with the backup");
    // Puts "Will" before the clause only when it opens the sentence. In replace mode the opening
    // clause already has it, so "add" and the rest follow bare.
    auto willFirst = [&](QString clause) {
        clauses << (clauses.isEmpty() ? QStringLiteral("Will ") + clause : clause);
    };
    // Each kind named with its count, as "2 chats, 1 memory".
    auto kinds = [&](qint64 TableTally::*count) {
        // Walks the fixed list of tables, so the kinds come in that order whichever of them have
        // counts.
        QStringList named;
        for (const auto table : BackupTables::allCases) {
            const qint64 n = tally(table).*count;
            if (n > 0) named << backup::counted(table, n, locale);
        }
        return named.join(QStringLiteral(", "));
    };
    if (const QString adds = kinds(&TableTally::add); !adds.isEmpty()) willFirst(QStringLiteral("add ") + adds);
    auto records = [&](qint64 n) { return text::counted(n, QStringLiteral("record"), locale); };
    if (const qint64 n = totalUpdate(); n > 0) willFirst(QStringLiteral("update ") + records(n));
    if (const qint64 n = totalKeepBoth(); n > 0) willFirst(QStringLiteral("keep both versions of ") + records(n));
    // Added without "Will": when it comes first the sentence simply starts "Skip".
    if (const qint64 n = totalSkipped(); n > 0) clauses << QStringLiteral("skip ") + locale.toString(n) + QStringLiteral(" already here");
    if (const qint64 n = totalDelete(); mode == RestoreMode::replace && n > 0)
        clauses << QStringLiteral("remove ") + kinds(&TableTally::deleted) + QStringLiteral(" from this device");
    if (const qint64 n = totalOrphans(); n > 0)
        clauses << QStringLiteral("leave out ") + locale.toString(n) + QStringLiteral(" with no chat or parent in the file");
    if (const qint64 n = totalInvalid(); n > 0)
        clauses << QStringLiteral("ignore ") + text::counted(n, QStringLiteral("unreadable or repeated row"), locale);
    // Has to return before the capital is set below, which needs a first character.
    if (clauses.isEmpty()) return QStringLiteral("Nothing to restore.");
    // A sentence starts with a capital whichever clause comes first.
    QString sentence = clauses.join(QStringLiteral("; ")) + QLatin1Char('.');
    sentence[0] = sentence[0].toUpper();
    return sentence;
}

}  // namespace pellix::backup
