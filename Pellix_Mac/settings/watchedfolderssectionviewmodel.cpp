/*
 * Turns the state of the knowledge index coordinator into texts and rows for the watched folders'
 * section, and passes the user's actions back to it. Next to nothing is cached: each getter asks
 * the coordinator again, and its changed signal is forwarded so that bindings re-read everything.
 * Own state is just the provider picked for new folders and the message of a failed add. The
 * coordinator is held weakly, so the getters fall back to empty results and the actions to nothing
 * once it is gone. Folders are named by id in each call, and an unknown id yields an empty text or
 * list.
 */
#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"

#include "embedding/embeddingservice.h"
#include "embedding/embeddingtypes.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "text/counted.h"

#include <QUrl>
#include <QVariantMap>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>

namespace pellix::settings {

namespace {

// Shared by the split and the join in skippedRows(), which must use the same text to put a reason
// back together unchanged. A skipped line without it lands whole in the primary part.
const QString separator = QStringLiteral(" \u2014 ");

// The part after the last slash: "/home/a/notes.md" gives "notes.md". A path without a slash comes
// back whole, and one that ends in a slash gives an empty text.
QString lastComponent(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

WatchedFoldersSectionViewModel::WatchedFoldersSectionViewModel(knowledge::KnowledgeIndexCoordinator &coordinator,
                                                               std::shared_ptr<embedding::EmbeddingService> embedding,
                                                               std::function<QDateTime()> now, QObject *parent)
    : QObject(parent), m_coordinator(&coordinator), m_embedding(std::move(embedding)), m_now(std::move(now)) {
    // One signal serves all the notifying properties, so any change in the coordinator makes the
    // rows, the footer and the introduction be read again together.
    connect(&coordinator, &knowledge::KnowledgeIndexCoordinator::changed, this, &WatchedFoldersSectionViewModel::changed);
}

// An empty clock function means the system clock; passing one fixes the "last indexed" wording to
// a chosen moment.
QDateTime WatchedFoldersSectionViewModel::now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }

QString WatchedFoldersSectionViewModel::counted(qint64 n, const QString &noun) {
    return text::counted(n, noun);
}

// Picks the largest unit that fits at least once, with a month counted as 30 days and a year as
// 365. Ten days are 864000 seconds, which is past the week's 604800, so the amount is 1.43 weeks,
// cut to 1 and worded as last week.
QString WatchedFoldersSectionViewModel::relativeTime(const QDateTime &then, const QDateTime &now, const char *locale) {
    const double seconds = double(then.msecsTo(now)) / 1000.0;
    const double magnitude = std::abs(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = magnitude;
    if (magnitude >= 365 * 86400.0) unit = UDAT_REL_UNIT_YEAR, amount = magnitude / (365 * 86400.0);
    else if (magnitude >= 30 * 86400.0) unit = UDAT_REL_UNIT_MONTH, amount = magnitude / (30 * 86400.0);
    else if (magnitude >= 7 * 86400.0) unit = UDAT_REL_UNIT_WEEK, amount = magnitude / (7 * 86400.0);
    else if (magnitude >= 86400.0) unit = UDAT_REL_UNIT_DAY, amount = magnitude / 86400.0;
    else if (magnitude >= 3600.0) unit = UDAT_REL_UNIT_HOUR, amount = magnitude / 3600.0;
    else if (magnitude >= 60.0) unit = UDAT_REL_UNIT_MINUTE, amount = magnitude / 60.0;
    // Rounded down while still without a sign, so that past and future are cut alike: 3 hours 59
    // minutes is 3.98 and stays 3. Rounding the signed value down would turn -3.98 into -4.
    amount = std::floor(amount);
    UErrorCode status = U_ZERO_ERROR;
    // Named where the language has a word ("yesterday"), units written out ("3 hours ago").
    icu::RelativeDateTimeFormatter formatter(locale ? icu::Locale(locale) : icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString out;
    // ICU takes the past as a negative offset, whereas seconds is positive when `then` lies before
    // `now`, hence the flipped sign.
    formatter.format(seconds >= 0 ? -amount : amount, unit, out, status);
    // One check is enough for both ICU calls, since format() does nothing when the constructor has
    // already left a failure in status.
    if (U_FAILURE(status)) return QString();
    // The buffer need not end in a zero, so the length is passed along. Both character types are
    // 16-bit UTF-16 units.
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

// The first case that applies wins: a running scan, then the last scan's error, then a folder with
// no finished scan, then the counts. A scan in progress therefore hides an older error until it
// ends. The coordinator must still exist here; rows() checks that before it calls.
QString WatchedFoldersSectionViewModel::statusLine(const knowledge::WatchedFolder &folder, bool *danger) const {
    // Cleared before any return, so a caller may reuse its flag from row to row; only the error
    // case sets it.
    if (danger) *danger = false;
    const auto &scanning = m_coordinator->scanning();
    if (const auto it = scanning.constFind(folder.id); it != scanning.constEnd()) {
        // Without a known total there is nothing to count against, so the plain scanning text
        // follows instead. The number shown is that of the file being worked on: with 4 done of 10
        // it reads "Indexing 5 of 10" and the file's name.
        if (it->progress && it->progress->total > 0)
            return QStringLiteral("Indexing %1 of %2: %3")
                .arg(QString::number(it->progress->done + 1), QString::number(it->progress->total),
                     lastComponent(it->progress->currentPath));
        return QStringLiteral("Scanning\u2026");
    }
    if (folder.lastScanError) {
        if (danger) *danger = true;
        return *folder.lastScanError;
    }
    if (!folder.lastScanFinishedAt) return QStringLiteral("Not indexed yet");
    QString line = counted(folder.indexedFileCount(), QStringLiteral("file")) + QStringLiteral(" · ") +
                   counted(folder.indexedChunkCount(), QStringLiteral("chunk")) + QStringLiteral(" · last indexed ") +
                   relativeTime(*folder.lastScanFinishedAt, now());
    const auto &reports = m_coordinator->lastReports();
    // Added only when the last report holds at least one change. Two added and one removed gives
    // "2 added, 0 updated, 1 removed"; a report of three zeros leaves the line as it is.
    if (const auto r = reports.constFind(folder.id); r != reports.constEnd() && r->added + r->updated + r->removed >= 1)
        line += QStringLiteral(" · %1 added, %2 updated, %3 removed")
                    .arg(QString::number(r->added), QString::number(r->updated), QString::number(r->removed));
    return line;
}

QVariantList WatchedFoldersSectionViewModel::rows() const {
    QVariantList out;
    if (!m_coordinator) return out;
    for (const auto &f : m_coordinator->folders()) {
        bool danger = false;
        const QString status = statusLine(f, &danger);
        // The id goes out unchanged because the actions take it back to find the folder. The
        // skipped label and the watch note are empty texts when there is nothing to say, so those
        // keys are present in every row.
        out.append(QVariantMap{
            {QStringLiteral("id"), f.id},
            {QStringLiteral("name"), f.folderName()},
            {QStringLiteral("path"), f.displayPath},
            {QStringLiteral("status"), status},
            {QStringLiteral("statusDanger"), danger},
            {QStringLiteral("scanning"), m_coordinator->isScanning(f.id)},
            {QStringLiteral("skippedLabel"),
             f.lastScanSkipped.isEmpty() ? QString() : QString::number(f.lastScanSkipped.size()) + QStringLiteral(" skipped")},
            {QStringLiteral("watchNote"),
             m_coordinator->watchLimitReached(f.id)
                 ? QStringLiteral("The system's limit on watched folders is reached, so changes here are picked up "
                                  "each time Pellix comes to the front.")
                 : QString()},
        });
    }
    return out;
}

QVariantList WatchedFoldersSectionViewModel::unreadableRows() const {
    QVariantList out;
    if (!m_coordinator) return out;
    for (const auto &u : m_coordinator->unreadable())
        out.append(QVariantMap{{QStringLiteral("name"), u.fileName},
                               {QStringLiteral("reason"), QStringLiteral("This folder's index could not be read: ") + u.reason}});
    return out;
}

// The exact opposite of footer(): the introduction shows precisely when the footer is empty, so
// the two conditions must change together.
bool WatchedFoldersSectionViewModel::showsIntroduction() const { return !m_coordinator || m_coordinator->folders().empty(); }

QString WatchedFoldersSectionViewModel::introduction() {
    return QStringLiteral("Point Pellix at a folder and it keeps an on-device index of the documents inside \u2014 PDFs, "
                          "Word files, Markdown, text, code and .eml messages. New and changed files are picked up "
                          "automatically while Pellix is running; deleted files drop out. Your files are not sent to an "
                          "AI service unless you choose a cloud embedding provider or a cloud model answers from them. "
                          "The documents, their text and the index stay on this computer and are never synced.");
}

QString WatchedFoldersSectionViewModel::footer() const {
    if (!m_coordinator || m_coordinator->folders().empty()) return QString();
    return counted(m_coordinator->totalIndexedFiles(), QStringLiteral("file")) + QStringLiteral(" · ") +
           counted(m_coordinator->totalIndexedChunks(), QStringLiteral("chunk")) +
           QStringLiteral(" indexed on this device. Attach a folder to a chat from the chat's knowledge picker, like any "
                          "other knowledge base.");
}

// The raw value is what setNewFolderProvider() accepts, and the label is for display. The order
// written here is the order of the choices.
QVariantList WatchedFoldersSectionViewModel::providers() {
    QVariantList out;
    for (const auto p : {embedding::EmbeddingProvider::local, embedding::EmbeddingProvider::contextual,
                         embedding::EmbeddingProvider::openai, embedding::EmbeddingProvider::custom})
        out.append(QVariantMap{{QStringLiteral("raw"), embedding::rawValue(p)}, {QStringLiteral("label"), embedding::displayName(p)}});
    return out;
}

void WatchedFoldersSectionViewModel::setNewFolderProvider(const QString &raw) {
    // A repeated value stops here without a signal, so a control bound both ways does not trigger
    // itself again. An unknown value leaves the earlier choice in place.
    if (raw == m_provider || !embedding::embeddingProviderFrom(raw)) return;
    m_provider = raw;
    Q_EMIT changed();
}

QString WatchedFoldersSectionViewModel::cloudExplanation() const {
    const auto provider = embedding::embeddingProviderFrom(m_provider);
    // Empty without a service, for a provider that does not parse, or when the service has no
    // explanation for it; the sentences around the text appear only together with it.
    const auto text = m_embedding && provider ? m_embedding->cloudExplanation(*provider) : std::nullopt;
    if (!text) return QString();
    return QStringLiteral("Folders are indexed in the background. ") + *text +
           QStringLiteral(" A new folder created while background cloud use is off is indexed on-device instead.");
}

void WatchedFoldersSectionViewModel::addFolder(const QString &pathOrUrl) {
    if (!m_coordinator) return;
    const QUrl url(pathOrUrl);
    // Accepts both forms: a file URL is turned into a path with its escapes decoded, so
    // "My%20Docs" becomes "My Docs", while a plain path has no file scheme and is passed on as
    // given.
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
    const auto provider = embedding::embeddingProviderFrom(m_provider).value_or(embedding::EmbeddingProvider::local);
    // A later success leaves an earlier failure's message in place, as the section's state does.
    if (const auto added = m_coordinator->addFolder(path, provider); !added)
        m_addError = QStringLiteral("Couldn't bookmark that folder: ") + added.error();
    // Sent after a failure too, because addError is read through the same signal.
    Q_EMIT changed();
}

void WatchedFoldersSectionViewModel::rescan(const QString &folderId) {
    if (m_coordinator) m_coordinator->rescan(folderId);
}

// One pattern per line, the form that saveExclusions() splits again.
QString WatchedFoldersSectionViewModel::exclusionsText(const QString &folderId) const {
    const auto f = m_coordinator ? m_coordinator->folder(folderId) : std::nullopt;
    return f ? f->exclusionPatterns.join(QLatin1Char('\n')) : QString();
}

// Each line end counts by itself and empty pieces are kept: "a", carriage return, line feed, "b"
// gives "a", "" and "b", and an empty text gives one empty piece. The coordinator thus receives
// the empty pieces as well.
QStringList WatchedFoldersSectionViewModel::splitLines(const QString &text) {
    QStringList out;
    QString piece;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
            out.append(piece);
            piece.clear();
            break;
        default: piece += c;
        }
    }
    out.append(piece);
    return out;
}

void WatchedFoldersSectionViewModel::saveExclusions(const QString &folderId, const QString &text) {
    if (m_coordinator) m_coordinator->setExclusions(splitLines(text), folderId);
}

void WatchedFoldersSectionViewModel::forget(const QString &folderId) {
    if (m_coordinator) m_coordinator->forget(folderId);
}

QVariantList WatchedFoldersSectionViewModel::skippedRows(const QString &folderId) const {
    QVariantList out;
    const auto f = m_coordinator ? m_coordinator->folder(folderId) : std::nullopt;
    if (!f) return out;
    for (const QString &line : f->lastScanSkipped) {
        QStringList pieces = line.split(separator);
        // split() returns at least one piece, even for an empty line, so taking the first is
        // valid. "a.pdf — too large — 80 MB" gives "a.pdf" as primary and "too large — 80 MB" as
        // secondary.
        const QString primary = pieces.takeFirst();
        out.append(QVariantMap{{QStringLiteral("primary"), primary}, {QStringLiteral("secondary"), pieces.join(separator)}});
    }
    return out;
}

QString WatchedFoldersSectionViewModel::folderName(const QString &folderId) const {
    const auto f = m_coordinator ? m_coordinator->folder(folderId) : std::nullopt;
    return f ? f->folderName() : QString();
}

}  // namespace pellix::settings
