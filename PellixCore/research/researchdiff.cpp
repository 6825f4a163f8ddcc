/*
 * Compares two finished reports and words the result as a few plain lines. Sources are matched by
 * sourceKey and shown by title, so respelled addresses do not count as changes. The public
 * function takes a set difference in each direction and only reads the two reports.
 */
#include "research/researchdiff.h"

#include <QLocale>

namespace pellix::research {

namespace {

QSet<QString> keys(const ResearchReport &r) {
    QSet<QString> out;
    for (const ResearchSource &s : r.ledger.sources) out.insert(sourceKey(s.locator));
    return out;
}

// Keeps the ledger order of r. A source without a title is shown by its locator, so no entry comes
// out blank there.
QStringList namesNotIn(const ResearchReport &r, const QSet<QString> &other) {
    QStringList out;
    for (const ResearchSource &s : r.ledger.sources)
        if (!other.contains(sourceKey(s.locator))) out.append(s.title.isEmpty() ? s.locator : s.title);
    return out;
}

}  // namespace

QString ResearchDiff::summary(const ResearchReport &previous, const ResearchReport &current) {
    const QLocale locale;
    const QDateTime when = previous.createdAt.toLocalTime();
    // With A and B before and B and C now, added holds C and dropped holds A.
    const QStringList added = namesNotIn(current, keys(previous));
    const QStringList dropped = namesNotIn(previous, keys(current));
    QStringList lines;
    lines.append(QStringLiteral("Previous run: %1 %2, %3 sources. This run: %4 sources.")
                     .arg(locale.toString(when.date(), QLocale::ShortFormat),
                          locale.toString(when.time(), QLocale::ShortFormat),
                          QString::number(previous.ledger.sources.size()),
                          QString::number(current.ledger.sources.size())));
    lines.append(added.isEmpty() ? QStringLiteral("- No new sources.")
                                 : QStringLiteral("- New sources: ") + added.join(QStringLiteral("; ")));
    lines.append(dropped.isEmpty() ? QStringLiteral("- No sources dropped.")
                                   : QStringLiteral("- No longer found: ") + dropped.join(QStringLiteral("; ")));
    QStringList differing;
    // The match is on exact text, so a reworded sub-question counts as differing; a repeated one
    // is listed once.
    for (const QString &q : previous.subQuestions)
        if (!current.subQuestions.contains(q) && !differing.contains(q)) differing.append(q);
    if (!differing.isEmpty())
        lines.append(QStringLiteral("- Sub-questions that differ from last time: ") + differing.join(QStringLiteral("; ")));
    return lines.join(u'\n');
}

}  // namespace pellix::research
