/*
 * Builds the language model screen's rows from the manager and its catalogue, and carries out the
 * screen's actions: download, delete, context size, import of a file and adding from the hub.
 * State changes run through statesChanged(), which rebuilds the rows and asks for a measurement
 * when files may have changed. The measurement fills m_sizes and m_trained, which the downloaded
 * rows and the context menu read later. Import runs as a coroutine on the main thread, and its
 * failures, like those of adding from the hub, end in showError().
 */
#include "Pellix_Mac/localmodelscreens/localmodelsviewmodel.h"

#include "Pellix_Mac/localmodelscreens/folderusage.h"
#include "Pellix_Mac/localmodelscreens/modelscreencopy.h"
#include "async/taskhandle.h"
#include "design/pelhexset.h"
#include "local/bytecountformat.h"
#include "local/ggufcheck.h"

#include <QFileInfo>
#include <QUrl>

namespace pellix::localmodelscreens {

using local::LocalModelDownloadState;
using local::LocalModelEntry;
using Kind = LocalModelDownloadState::Kind;
namespace copy = ModelScreenCopy;

namespace {

QString stateName(Kind kind) {
    switch (kind) {
    case Kind::downloading: return QStringLiteral("downloading");
    case Kind::error: return QStringLiteral("error");
    case Kind::downloaded: return QStringLiteral("downloaded");
    case Kind::notDownloaded: break;
    }
    return QStringLiteral("notDownloaded");
}

// In the order of allCategories(), as chipEmoji() is, so that a name and its emoji share an index.
QStringList raws() {
    QStringList list;
    for (const auto c : LocalModelEntry::allCategories()) list << LocalModelEntry::rawValue(c);
    return list;
}

QStringList chipEmoji() {
    QStringList list;
    for (const auto c : LocalModelEntry::allCategories()) list << copy::sectionEmoji(c);
    return list;
}

}  // namespace

LocalModelsViewModel::LocalModelsViewModel(Services services, QObject *parent)
    : ModelScreen(QByteArrayList{"kind", "id", "emoji", "title", "tint", "symbol", "name", "description",
                                 "parameterCount", "sizeText", "ramText", "isCustom", "verdictSymbol", "verdictLabel",
                                 "verdictColor", "deviceText", "state", "percent", "fill", "message"},
                  raws(), chipEmoji(), parent),
      m_services(std::move(services)),
      m_downloaded(std::make_unique<chatviews::RowsModel>(QByteArrayList{
          "id", "name", "symbol", "tint", "parameterCount", "sizeText", "contextLabel"})) {
    connect(m_services.manager.get(), &local::LocalModelManager::downloadStatesChanged, this,
            &LocalModelsViewModel::statesChanged);
    // Recorded before any change arrives: a download under way when the screen opens is then seen
    // to end.
    for (const auto &e : m_services.manager->catalog()->allModels())
        m_kinds.insert(e.id, m_services.manager->state(e.id).kind);
    rebuildDownloaded();
    rebuildCatalogue();
    measure();
}

LocalModelsViewModel::~LocalModelsViewModel() = default;

// Searches the catalogue afresh and returns a copy, so callers work with the entry as it is now;
// an unknown id gives nullopt.
std::optional<LocalModelEntry> LocalModelsViewModel::entry(const QString &id) const {
    for (const auto &e : m_services.manager->catalog()->allModels())
        if (e.id == id) return e;
    return std::nullopt;
}

void LocalModelsViewModel::statesChanged() {
    // A download that ended, or a change of the downloaded set, is when the folder changed.
    bool ended = false;
    QHash<QString, Kind> kinds;
    for (const auto &e : m_services.manager->catalog()->allModels()) {
        const Kind now = m_services.manager->state(e.id).kind;
        kinds.insert(e.id, now);
        const auto before = m_kinds.constFind(e.id);
        // An entry seen for the first time has no earlier kind and cannot count as ended; the size
        // check below picks up an added one, such as 5 entries becoming 6.
        if (before != m_kinds.constEnd() && *before == Kind::downloading && now != Kind::downloading) ended = true;
    }
    if (kinds.size() != m_kinds.size()) ended = true;
    m_kinds = std::move(kinds);
    // The old ids have to be taken now: rebuildDownloaded() hands setSummary() the new ones.
    const QStringList before = readyIds();
    rebuildDownloaded();
    rebuildCatalogue();
    if (ended || before != readyIds()) measure();
}

// The size text comes from m_sizes and stays empty until a measurement has found the file; the
// context label is read from the catalogue on each rebuild.
void LocalModelsViewModel::rebuildDownloaded() {
    const auto &manager = *m_services.manager;
    QList<QVariantMap> rows;
    QStringList ids;
    for (const auto &e : manager.downloadedModels()) {
        ids.append(e.id);
        const auto size = m_sizes.constFind(e.id);
        rows.append({{QStringLiteral("id"), e.id},
                     {QStringLiteral("name"), e.name},
                     {QStringLiteral("symbol"), e.icon()},
                     {QStringLiteral("tint"), design::colorFromHex(e.categoryColor())},
                     {QStringLiteral("parameterCount"), e.parameterCount},
                     {QStringLiteral("sizeText"), size == m_sizes.constEnd() ? QString() : local::ByteCountFormat::file(*size)},
                     {QStringLiteral("contextLabel"), copy::formatTokenCount(manager.catalog()->contextSize(e))}});
    }
    m_downloaded->setRows(std::move(rows));
    // Custom models count in this total, unlike the image screen's.
    setSummary(ids, int(manager.catalog()->allModels().size()));
}

void LocalModelsViewModel::rebuildCatalogue() {
    const auto &manager = *m_services.manager;
    const auto all = manager.catalog()->allModels();
    const quint64 physical = m_services.device->physicalRAMBytes();
    const QString device = copy::deviceText(*m_services.device);
    QList<QVariantMap> rows;
    for (const auto category : LocalModelEntry::allCategories()) {
        if (!selectedCategory().isEmpty() && selectedCategory() != LocalModelEntry::rawValue(category)) continue;
        QList<QVariantMap> cards;
        // The colour follows an entry's category, so an otherwise blank entry is asked for it once
        // per section.
        LocalModelEntry styled;
        styled.category = category;
        const QColor tint = design::colorFromHex(styled.categoryColor());
        for (const auto &e : all) {
            if (e.category != category) continue;
            const auto state = manager.state(e.id);
            const QVariantMap verdict = copy::verdict(e.minRAMBytes(), physical);
            // Card and section rows go into one list and are told apart by kind. For a custom
            // model the memory text, verdict symbol, verdict label and device text are left empty.
            cards.append({{QStringLiteral("kind"), QStringLiteral("card")},
                          {QStringLiteral("id"), e.id},
                          {QStringLiteral("title"), LocalModelEntry::rawValue(category)},
                          {QStringLiteral("tint"), tint},
                          {QStringLiteral("symbol"), e.icon()},
                          {QStringLiteral("name"), e.name},
                          {QStringLiteral("description"), e.description},
                          {QStringLiteral("parameterCount"), e.parameterCount},
                          {QStringLiteral("sizeText"), e.formattedSize()},
                          {QStringLiteral("ramText"), e.isCustom ? QString() : e.ramRequired},
                          {QStringLiteral("isCustom"), e.isCustom},
                          {QStringLiteral("verdictSymbol"), e.isCustom ? QString() : verdict.value(QStringLiteral("symbol"))},
                          {QStringLiteral("verdictLabel"), e.isCustom ? QString() : verdict.value(QStringLiteral("label"))},
                          {QStringLiteral("verdictColor"), verdict.value(QStringLiteral("color"))},
                          {QStringLiteral("deviceText"), e.isCustom ? QString() : device},
                          {QStringLiteral("state"), stateName(state.kind)},
                          {QStringLiteral("percent"), copy::percentText(state.progress)},
                          {QStringLiteral("fill"), copy::fillFraction(state.progress)},
                          {QStringLiteral("message"), state.error}});
        }
        if (cards.isEmpty()) continue;  // a category without models draws nothing
        rows.append({{QStringLiteral("kind"), QStringLiteral("section")},
                     {QStringLiteral("id"), QStringLiteral("section-") + LocalModelEntry::rawValue(category)},
                     {QStringLiteral("emoji"), copy::sectionEmoji(category)},
                     {QStringLiteral("title"), LocalModelEntry::rawValue(category)},
                     {QStringLiteral("tint"), tint}});
        rows.append(cards);
    }
    catalogue()->setRows(std::move(rows));
}

// Works in three steps: paths are gathered from the manager here, the first closure reads the disk
// using only its captured copies, and the closure it returns writes the members. Keeping the reads
// apart lets them run off the main thread without touching the screen.
ModelScreen::Measurement LocalModelsViewModel::measurement() {
    const auto &manager = *m_services.manager;
    QHash<QString, QString> files;
    for (const auto &e : manager.downloadedModels())
        if (const auto path = manager.modelFilePath(e)) files.insert(e.id, *path);
    return [self = QPointer(this), folder = manager.modelsDirectory(), files]() -> std::function<void()> {
        // The folder is walked as a whole, so partial downloads or other files lying in it count
        // too, and the total can exceed the sum of the models' sizes.
        const qint64 bytes = folderBytes({folder});
        QHash<QString, qint64> trained, sizes;
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            const QFileInfo file(it.value());
            if (file.exists()) sizes.insert(it.key(), file.size());
            // A file whose shape cannot be read leaves no entry, and contextMenu() then passes
            // nullopt for the trained length.
            if (const auto shape = local::GGUFCheck::shape(it.value())) trained.insert(it.key(), qint64(shape->contextLength));
        }
        return [self, bytes, trained, sizes] {
            // QPointer turns null when the screen is destroyed, which can happen while the disk is
            // read.
            if (!self) return;
            self->m_trained = trained;
            self->m_sizes = sizes;
            self->setDiskBytes(bytes);
            self->rebuildDownloaded();
        };
    };
}

QString LocalModelsViewModel::hubMessage() const {
    return QStringLiteral("Go to %1, find a GGUF model repository, and copy the repo path (owner/repo-name) and the exact "
                          ".gguf filename. The model will be downloaded directly to your device.")
        .arg(m_services.manager->catalog()->hubAddress());
}

void LocalModelsViewModel::setRepository(const QString &text) {
    if (text == m_repository) return;
    m_repository = text;
    Q_EMIT typedChanged();
}

void LocalModelsViewModel::setFileName(const QString &text) {
    if (text == m_fileName) return;
    m_fileName = text;
    Q_EMIT typedChanged();
}

void LocalModelsViewModel::download(const QString &id) {
    if (const auto e = entry(id)) m_services.manager->downloadModel(*e);
}

void LocalModelsViewModel::cancel(const QString &id) {
    if (const auto e = entry(id)) m_services.manager->cancelDownload(*e);
}

void LocalModelsViewModel::remove(const QString &id) {
    if (const auto e = entry(id)) m_services.manager->deleteModel(*e);
}

QVariantList LocalModelsViewModel::contextMenu(const QString &id) const {
    const auto e = entry(id);
    if (!e) return {};
    const auto trained = m_trained.constFind(id);
    QVariantList items;
    for (const auto &item : copy::contextMenu(m_services.manager->catalog()->contextSize(*e), e->maxTokenCount(),
                                              trained == m_trained.constEnd() ? std::nullopt : std::optional(*trained)))
        items.append(QVariantMap{{QStringLiteral("size"), item.size},
                                 {QStringLiteral("label"), item.label},
                                 {QStringLiteral("checked"), item.checked},
                                 {QStringLiteral("enabled"), item.enabled},
                                 {QStringLiteral("aboveTrained"), item.aboveTrained}});
    return items;
}

QString LocalModelsViewModel::resetTitle(const QString &id) const {
    const auto e = entry(id);
    return e ? copy::resetTitle(e->maxTokenCount()) : QString();
}

void LocalModelsViewModel::setContextSize(const QString &id, qint64 size) {
    m_services.manager->catalog()->setContextSize(size, id);
    rebuildDownloaded();  // the catalogue is not observed: the rows read the size again
}

void LocalModelsViewModel::resetContextSize(const QString &id) {
    m_services.manager->catalog()->resetContextSize(id);
    rebuildDownloaded();
}

void LocalModelsViewModel::importFile(const QString &pathOrURL) {
    const QUrl url(pathOrURL);
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrURL;
    if (path.isEmpty()) return;
    // The manager answers a same-name import with the model it has; the screen says so.
    const QString name = QFileInfo(path).fileName();
    // Gathered before the import starts: afterwards a freshly imported model could be in the list
    // too and look like an old one.
    QStringList known;
    for (const auto &e : m_services.manager->catalog()->customModels())
        if (e.fileName == name) known.append(e.id);
    // Raised before the task is spawned, so the import counts as running at once; the task takes
    // it back by one when the import is over.
    setImporting(+1);
    QPointer<LocalModelsViewModel> self(this);
    // The task shares ownership of the manager, so the import can finish after the screen is gone;
    // self only tells whether a screen is left to show the outcome.
    async::spawnOnMain([self, manager = m_services.manager, path, name, known](std::stop_token) -> QCoro::Task<void> {
        auto importing = manager->importLocalFile(path);
        const auto imported = co_await std::move(importing);
        if (!self) co_return;
        // Lowered ahead of the checks below, so failure, a repeat and success all take this import
        // off the count.
        self->setImporting(-1);
        if (!imported) self->showError(QStringLiteral("Import Error"), imported.error());
        else if (known.contains(imported->id))
            self->showError(QStringLiteral("Import Error"),
                            QStringLiteral("A model named \u201C%1\u201D is already imported. Rename the file to import it "
                                           "as another model, or delete the imported one first.")
                                .arg(name));
    });
}

// True only when the model was added and its download requested; a refusal leaves the typed text
// in place for correction.
bool LocalModelsViewModel::addFromHub() {
    if (!canDownloadFromHub()) return false;
    const auto added = m_services.manager->addCustomModel(m_repository, m_fileName, QStringLiteral("?"));
    if (!added) {
        showError(QStringLiteral("Import Error"), added.error());
        return false;
    }
    m_services.manager->downloadModel(*added);
    // Cleared through the members, not the setters, so both fields change under one typedChanged.
    m_repository.clear();
    m_fileName.clear();
    Q_EMIT typedChanged();
    return true;
}

// Emits even while an error is showing, so the text of a second error is announced too.
void LocalModelsViewModel::showError(const QString &title, const QString &message) {
    m_errorTitle = title;
    m_errorMessage = message;
    m_showingError = true;
    Q_EMIT errorChanged();
}

void LocalModelsViewModel::dismissError() {
    if (!m_showingError) return;
    // Title and message are kept; only the flag falls.
    m_showingError = false;
    Q_EMIT errorChanged();
}

// A count, not a flag, because imports can overlap: two of them take m_importing through 0, 1, 2,
// 1, 0, and the signal goes out only where importing() reads differently.
void LocalModelsViewModel::setImporting(int delta) {
    const bool was = importing();
    m_importing += delta;
    if (was != importing()) Q_EMIT importingChanged();
}

}  // namespace pellix::localmodelscreens
