/*
 * Backs a screen that lists knowledge bases, creates them, deletes them after a confirmation and
 * imports documents into them. The view model reads columns from the store, marks the bases fed by
 * a watched folder, sorts them and hands them to its list model. Store and folder changes are
 * connected to that same reload, so creating and deleting do not touch the list themselves. An
 * import is a coroutine that reads each file on a worker pool, passes the text on and reports
 * through the status line.
 */
#include "Pellix_Mac/memoryscreens/knowledgebasesviewmodel.h"

#include "Pellix_Mac/memoryscreens/memoryrows.h"
#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "embedding/embeddingservice.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "text/textutil.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

namespace pellix::memoryscreens {

using store::KnowledgeBase;

// A flat list has no children, so a valid parent gets zero rows and only the root reports the
// count.
int KnowledgeBaseListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

// QML delegates read the roles under these names. data() answers the same four, so a new role
// needs an entry in both places.
QHash<int, QByteArray> KnowledgeBaseListModel::roleNames() const {
    return {{BaseIdRole, "baseId"}, {NameRole, "name"}, {DetailsRole, "details"}, {IsWatchedRole, "isWatched"}};
}

QString KnowledgeBaseListModel::details(const Base &base) {
    // The base stores its provider as a raw string. One that maps to no known provider is shown as
    // stored instead of leaving the line without an embedder.
    const auto provider = embedding::embeddingProviderFrom(base.embeddingProvider);
    return QString::number(base.documentCount) + (base.documentCount == 1 ? QStringLiteral(" document") : QStringLiteral(" documents")) +
           QStringLiteral(" · ") + QString::number(base.chunkCount) + QStringLiteral(" chunks · ") +
           (provider ? embedding::displayName(*provider) : base.embeddingProvider);
}

QVariant KnowledgeBaseListModel::data(const QModelIndex &index, int role) const {
    // Refuses an index that is invalid, has a parent or lies beyond the last row, which keeps the
    // unchecked vector access below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Base &b = m_bases[size_t(index.row())];
    switch (role) {
    case BaseIdRole: return b.id;
    case NameRole: return b.name;
    case DetailsRole: return details(b);
    case IsWatchedRole: return b.watched;
    }
    // Roles outside the four, Qt::DisplayRole among them, get an invalid QVariant.
    return {};
}

void KnowledgeBaseListModel::setBases(std::vector<Base> bases) {
    // Taken before the swap, since countChanged goes out only when the number differs: a reload
    // that merely brings a new name resets the rows without it.
    const int before = count();
    beginResetModel();
    m_bases = std::move(bases);
    endResetModel();
    if (count() != before) Q_EMIT countChanged();
}

KnowledgeBasesViewModel::KnowledgeBasesViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_context(m_services.context),
      m_watchedFolders(m_services.watchedFolders), m_bases(std::make_unique<KnowledgeBaseListModel>()) {
    // A folder added or forgotten changes which bases are watched.
    if (m_watchedFolders)
        connect(m_watchedFolders, &knowledge::KnowledgeIndexCoordinator::changed, this, &KnowledgeBasesViewModel::reload);
    if (m_context) {
        // The watch is built on the context's container. Without a context there is nothing to
        // follow, and reload() publishes an empty list.
        m_watch = std::make_unique<MemoryStoreWatch>(*m_context->container());
        connect(m_watch.get(), &MemoryStoreWatch::changed, this, &KnowledgeBasesViewModel::reload);
    }
    // One shot per import: starting the timer again restarts the countdown, and when it fires the
    // status line is emptied once.
    m_statusTimer.setSingleShot(true);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { setStatus({}); });
    // The first fill comes last because it needs the list model and the folder coordinator already
    // in place.
    reload();
}

KnowledgeBasesViewModel::~KnowledgeBasesViewModel() = default;

// Replaces the whole list. With no context, or when the fetch fails, the list becomes empty; rows
// of an earlier load are not kept.
void KnowledgeBasesViewModel::reload() {
    std::vector<KnowledgeBaseListModel::Base> bases;
    if (m_context) {
        // Fetches just these columns, and r[0] to r[5] below follow the order given here, not that
        // of the Base fields: the creation date is r[2] but fills the member after the provider,
        // r[3]. Reordering this list means renumbering those reads.
        auto rows = m_context->fetchColumns(KnowledgeBase::description(), {},
                                            {KnowledgeBase::fId, KnowledgeBase::fName, KnowledgeBase::fCreatedAt,
                                             KnowledgeBase::fEmbeddingProvider, KnowledgeBase::fChunkCount,
                                             KnowledgeBase::fDocumentCount});
        if (rows)
            for (const auto &r : *rows)
                bases.push_back({store::StoreCodec<QString>::decode(r[0]), store::StoreCodec<QString>::decode(r[1]),
                                 store::StoreCodec<QString>::decode(r[3]),
                                 store::toMicroseconds(store::StoreCodec<store::Date>::decode(r[2])),
                                 store::StoreCodec<qint64>::decode(r[4]), store::StoreCodec<qint64>::decode(r[5])});
    }
    // Filled in here because the list model knows nothing of the coordinator.
    for (auto &b : bases) b.watched = isWatched(b.id);
    // Newest first. Bases with the same timestamp stay in the order the store returned them.
    std::stable_sort(bases.begin(), bases.end(), [](const auto &a, const auto &b) { return a.createdAt > b.createdAt; });
    m_bases->setBases(std::move(bases));
    Q_EMIT changed();
}

void KnowledgeBasesViewModel::setNewName(const QString &name) {
    // Setting the same name again emits nothing, so a text field bound in both directions does not
    // echo its own change.
    if (name == m_newName) return;
    m_newName = name;
    Q_EMIT changed();
}

void KnowledgeBasesViewModel::setNewProvider(int index) {
    // Keeps m_newProvider a valid position in allEmbeddingProviders(), which the help text, the
    // cloud explanation and create() look up.
    if (index < 0 || index >= embedding::allEmbeddingProviders().size() || index == m_newProvider) return;
    m_newProvider = index;
    Q_EMIT changed();
}

// The names come in the order of allEmbeddingProviders(), so the position picked in the view is
// the index setNewProvider() takes.
QStringList KnowledgeBasesViewModel::providerOptions() const {
    QStringList out;
    for (const auto p : embedding::allEmbeddingProviders()) out << embedding::displayName(p);
    return out;
}

QString KnowledgeBasesViewModel::providerHelp() const {
    switch (embedding::allEmbeddingProviders().value(m_newProvider)) {
    case embedding::EmbeddingProvider::local: return QStringLiteral("Free, private, runs fully on-device.");
    case embedding::EmbeddingProvider::contextual:
        return QStringLiteral("Higher retrieval quality than the basic on-device model, still fully private.");
    case embedding::EmbeddingProvider::openai:
        return QStringLiteral("Uses your OpenAI key — requires an internet connection and an API key configured in "
                              "Settings › Providers.");
    case embedding::EmbeddingProvider::custom:
        return QStringLiteral("Uses the OpenAI-compatible provider currently selected in the Memory section (e.g. a local "
                              "Ollama server).");
    }
    // The switch has no default case, so a compiler can warn about a provider without a text; the
    // help is then empty.
    return {};
}

// A missing service and a missing explanation both come out as an empty string, which leaves the
// view one case to test.
QString KnowledgeBasesViewModel::cloudExplanation() const {
    if (!m_services.embedding) return {};
    return m_services.embedding->cloudExplanation(embedding::allEmbeddingProviders().value(m_newProvider)).value_or(QString());
}

// A name of blanks does not count. create() trims in the same way, so " Notes " is stored as
// "Notes".
bool KnowledgeBasesViewModel::canCreate() const { return !trimmedBlanks(m_newName).isEmpty(); }

void KnowledgeBasesViewModel::create() {
    // Checked here as well because QML can invoke this whatever the state of its button.
    if (!canCreate() || !m_context) return;
    // The provider is stored as its raw value, the form details() maps back to a display name. A
    // new base starts with zero documents and chunks.
    auto base = KnowledgeBase::make(text::makeUUIDString(), trimmedBlanks(m_newName), store::currentDate(),
                                    embedding::rawValue(embedding::allEmbeddingProviders().value(m_newProvider)), 0, 0);
    m_context->insert(base);
    (void)m_context->save();  // a failed save keeps the base inserted
    // Only the name is reset; the chosen provider stays for the next base.
    m_newName.clear();
    Q_EMIT changed();
}

// Goes through the setter, so changed() is emitted only if a name had been typed.
void KnowledgeBasesViewModel::cancelNew() { setNewName({}); }

// Asks the coordinator at each call instead of using the flag in the list row, which is as old as
// the last reload.
bool KnowledgeBasesViewModel::isWatched(const QString &baseId) const {
    return m_watchedFolders && m_watchedFolders->folderForKnowledgeBase(baseId).has_value();
}

// A watched folder's base is the folder's: forgetting the folder removes it, and documents
// added here would be dropped by its next scan.
void KnowledgeBasesViewModel::askToDelete(const QString &baseId) {
    if (isWatched(baseId)) return;
    // Nothing is deleted yet. The pending id makes confirmingDelete true until deletePending() or
    // cancelDelete() ends the question.
    m_pendingDelete = baseId;
    Q_EMIT changed();
}

void KnowledgeBasesViewModel::cancelDelete() {
    m_pendingDelete.reset();
    Q_EMIT changed();
}

void KnowledgeBasesViewModel::deletePending() {
    if (!m_pendingDelete) return;
    // The conditions are tested again because the base may have left the list or gained a watched
    // folder while the question was open. The request is then dropped and the question closes all
    // the same.
    const auto &all = m_bases->bases();
    if (m_context && m_services.knowledge && !isWatched(*m_pendingDelete) &&
        std::any_of(all.begin(), all.end(), [&](const auto &b) { return b.id == *m_pendingDelete; }))
        m_services.knowledge->deleteKnowledgeBase(*m_pendingDelete, *m_context);
    // Cleared only after the delete call, which still needs the id.
    m_pendingDelete.reset();
    Q_EMIT changed();
}

QStringList KnowledgeBasesViewModel::documentFilters() {
    const QMimeDatabase db;
    QStringList patterns;
    for (const char *type : {"application/pdf", "text/plain", "text/markdown"})
        patterns << db.mimeTypeForName(QString::fromLatin1(type)).globPatterns();
    // The patterns of the three types can overlap. What is left is joined with blanks inside the
    // parentheses, the filter form Qt file dialogs read, as in "Documents (*.pdf *.txt)".
    patterns.removeDuplicates();
    return {QStringLiteral("Documents (") + patterns.join(u' ') + QStringLiteral(")")};
}

void KnowledgeBasesViewModel::setStatus(const QString &status) {
    m_importStatus = status;
    Q_EMIT changed();
}

void KnowledgeBasesViewModel::importFiles(const QList<QUrl> &files, const QString &baseId) {
    if (files.isEmpty() || !m_services.knowledge || !m_context || isWatched(baseId)) return;
    // A countdown left from an earlier import would otherwise blank the progress text of this one.
    m_statusTimer.stop();
    // The import finishes even when the screen is left; only a screen still shown hears it.
    QPointer<KnowledgeBasesViewModel> self(this);
    // The coroutine holds its own share of the service, which therefore outlives the view model if
    // need be. The view model and the context are held as QPointers that turn null when their
    // object is destroyed.
    async::spawnOnMain([self, knowledge = m_services.knowledge, context = m_context, files, baseId](std::stop_token stop)
                           -> QCoro::Task<void> {
        int documents = 0, chunks = 0;
        QStringList skipped;
        std::optional<QString> refusal;
        for (const QUrl &url : files) {
            const QString name = QFileInfo(url.toLocalFile()).fileName();
            // The view model can go away at each suspension, so self is tested again before each
            // use that follows one.
            if (self) self->setStatus(QStringLiteral("Importing ") + name + QStringLiteral("…"));
            if (stop.stop_requested()) co_return;
            // A hostile document can take seconds to read: on the pool, never this thread.
            std::function<std::optional<QString>()> read = [knowledge, path = url.toLocalFile(), stop] {
                // The stop token goes into the extraction too, and is tested again once the result
                // is back.
                return knowledge->extractText(path, stop);
            };
            auto reading = async::onPool<std::optional<QString>>(std::move(read));
            const std::optional<QString> text = co_await std::move(reading);
            if (stop.stop_requested()) co_return;
            // No text means the file could not be read as a document. Its name is kept for the
            // summary and the next file goes ahead.
            if (!text) {
                skipped << name;
                continue;
            }
            // While the file was being read, the context may have been destroyed or the base
            // deleted. Leaving the loop, not the coroutine, still reports what was added before.
            if (!context || !store::liveModel<KnowledgeBase>(*context, baseId)) break;
            auto importing = knowledge->importTextChecked(*text, name, baseId, context, embedding::Origin::interactive);
            const auto result = co_await std::move(importing);
            chunks += result.added;
            // A file counts as a document only if it brought in at least one chunk: results of 5
            // and 0 make 1 document and 5 chunks.
            if (result.added > 0) ++documents;
            // A later refusal replaces an earlier one, so the summary carries one reason at most.
            if (result.blockedReason) refusal = result.blockedReason;
        }
        if (!self) co_return;
        // Three files of which two add 5 and 7 chunks and scan.pdf has no text give "Added 2
        // documents · 12 chunks · Skipped (no readable text): scan.pdf".
        QString summary = QStringLiteral("Added ") + QString::number(documents) +
                          (documents == 1 ? QStringLiteral(" document") : QStringLiteral(" documents")) + QStringLiteral(" · ") +
                          QString::number(chunks) + QStringLiteral(" chunks");
        if (!skipped.isEmpty()) summary += QStringLiteral(" · Skipped (no readable text): ") + skipped.join(QStringLiteral(", "));
        if (refusal) summary += QStringLiteral(" · ") + *refusal;
        self->setStatus(summary);
        // A summary with skipped files or a refusal has more to read and stays 6 seconds, a plain
        // success 2.5.
        self->m_statusTimer.start(!skipped.isEmpty() || refusal ? 6000 : 2500);
    });
}

}  // namespace pellix::memoryscreens
