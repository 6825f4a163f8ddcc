/*
 * Builds the rows of the image model screen from the manager's entries and reacts when the manager
 * reports a change. Each change compares the new download kinds with those kept in m_kinds,
 * rebuilds both row lists, and asks for a new measurement only when the folders may have changed.
 * A measurement copies the paths first, walks them in a closure that touches no member, and
 * returns a second closure that stores the sizes and rebuilds the ready rows. Sizes can therefore
 * appear later than the rows they belong to.
 */
#include "Pellix_Mac/localmodelscreens/localimagemodelsviewmodel.h"

#include "Pellix_Mac/localmodelscreens/folderusage.h"
#include "Pellix_Mac/localmodelscreens/modelscreencopy.h"
#include "design/pelhexset.h"
#include "local/bytecountformat.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace pellix::localmodelscreens {

using imagegen::ImageModelEntry;
namespace copy = ModelScreenCopy;

namespace {

using Category = ImageModelEntry::ModelCategory;
// The order of the catalogue's sections; raws() and chipEmoji() both follow it too, so entry i of
// one belongs to entry i of the other.
const QList<Category> categories{Category::light, Category::medium, Category::heavy};

QString stateName(imagegen::LocalImageModelDownloadState::Kind kind) {
    using Kind = imagegen::LocalImageModelDownloadState::Kind;
    switch (kind) {
    case Kind::downloading: return QStringLiteral("downloading");
    case Kind::extracting: return QStringLiteral("extracting");
    case Kind::downloaded: return QStringLiteral("downloaded");
    case Kind::error: return QStringLiteral("error");
    // Leaves the switch for the shared return, which also answers a value that is no enumerator.
    case Kind::notDownloaded: break;
    }
    return QStringLiteral("notDownloaded");
}

QStringList raws() {
    QStringList list;
    for (const Category c : categories) list << ImageModelEntry::rawValue(c);
    return list;
}

QStringList chipEmoji() {
    QStringList list;
    for (const Category c : categories) list << copy::chipEmoji(c);
    return list;
}

}  // namespace

LocalImageModelsViewModel::LocalImageModelsViewModel(Services services, QObject *parent)
    : ModelScreen(QByteArrayList{"kind", "id", "title", "tint", "symbol", "name", "description", "attribution",
                                 "quantization", "sizeText", "ramText", "verdictSymbol", "verdictLabel", "verdictColor",
                                 "deviceText", "state", "percent", "fill", "message"},
                  raws(), chipEmoji(), parent),
      m_services(std::move(services)),
      m_ready(std::make_unique<chatviews::RowsModel>(
          QByteArrayList{"id", "name", "symbol", "tint", "resolution", "sizeText"})) {
    connect(m_services.manager.get(), &imagegen::LocalImageModelManager::changed, this,
            &LocalImageModelsViewModel::managerChanged);
    // The kinds are recorded before the first change arrives, so a download already running when
    // the screen is made is noticed when it ends.
    for (const auto &e : m_services.manager->allEntries()) m_kinds.insert(e.id, m_services.manager->state(e.id).kind);
    rebuildReady();
    rebuildCatalogue();
    measure();
}

LocalImageModelsViewModel::~LocalImageModelsViewModel() = default;

QList<ImageModelEntry> LocalImageModelsViewModel::catalogueEntries() const {
    QList<ImageModelEntry> list;
    for (const auto &e : m_services.manager->allEntries())
        if (!m_services.manager->isCustom(e)) list.append(e);
    return list;
}

// Folder walks are kept rare: a step from 40 to 41 percent leaves the kind at downloading and the
// ready ids alike, so no walk follows.
void LocalImageModelsViewModel::managerChanged() {
    using Kind = State::Kind;
    bool ended = false;
    QHash<QString, Kind> kinds;
    for (const auto &e : m_services.manager->allEntries()) {
        const Kind now = m_services.manager->state(e.id).kind;
        kinds.insert(e.id, now);
        const auto before = m_kinds.constFind(e.id);
        // Extracting still counts as work: downloading to extracting is no end, while extracting
        // to downloaded, error or notDownloaded is one.
        const auto working = [](Kind k) { return k == Kind::downloading || k == Kind::extracting; };
        if (before != m_kinds.constEnd() && working(*before) && !working(now)) ended = true;
    }
    // An entry that appeared or vanished has no pair of kinds to compare, so a changed count is
    // taken as a reason to measure.
    if (kinds.size() != m_kinds.size()) ended = true;
    m_kinds = std::move(kinds);
    // Read before rebuildReady() passes the new ids to setSummary(); the comparison below needs
    // the old set.
    const QStringList before = readyIds();
    rebuildReady();
    rebuildCatalogue();
    if (ended || before != readyIds()) measure();
}

void LocalImageModelsViewModel::rebuildReady() {
    QList<QVariantMap> rows;
    QStringList ids;
    for (const auto &e : m_services.manager->downloadedModels()) {
        ids.append(e.id);
        // A model not measured yet gets an empty size text, not a size of zero.
        const auto size = m_sizes.constFind(e.id);
        rows.append({{QStringLiteral("id"), e.id},
                     {QStringLiteral("name"), e.name},
                     {QStringLiteral("symbol"), e.icon()},
                     {QStringLiteral("tint"), design::colorFromHex(e.categoryColor())},
                     {QStringLiteral("resolution"), QStringLiteral("%1\u00D7%1").arg(e.nativeResolution)},
                     {QStringLiteral("sizeText"),
                      size == m_sizes.constEnd() ? QString() : local::ByteCountFormat::file(*size)}});
    }
    m_ready->setRows(std::move(rows));
    // The count leaves custom entries out, although the ready rows can hold them.
    setSummary(ids, int(catalogueEntries().size()));
}

void LocalImageModelsViewModel::rebuildCatalogue() {
    const auto all = catalogueEntries();
    const quint64 physical = m_services.device->physicalRAMBytes();
    const QString device = copy::deviceText(*m_services.device);
    QList<QVariantMap> rows;
    for (const Category category : categories) {
        if (!selectedCategory().isEmpty() && selectedCategory() != ImageModelEntry::rawValue(category)) continue;
        QList<QVariantMap> cards;
        // The colour is asked of an entry, so an otherwise blank one carrying the category
        // supplies it for the section and its cards.
        ImageModelEntry styled;
        styled.category = category;
        const QColor tint = design::colorFromHex(styled.categoryColor());
        for (const auto &e : all) {
            if (e.category != category) continue;
            const auto state = m_services.manager->state(e.id);
            const QVariantMap verdict = copy::verdict(e.minRAMBytes(), physical);
            cards.append({{QStringLiteral("kind"), QStringLiteral("card")},
                          {QStringLiteral("id"), e.id},
                          {QStringLiteral("title"), ImageModelEntry::rawValue(category)},
                          {QStringLiteral("tint"), tint},
                          {QStringLiteral("symbol"), e.icon()},
                          {QStringLiteral("name"), e.name},
                          {QStringLiteral("description"), e.description},
                          {QStringLiteral("attribution"), e.attributionNote.value_or(QString())},
                          {QStringLiteral("quantization"), e.quantization},
                          {QStringLiteral("sizeText"), local::ByteCountFormat::file(e.sizeBytes)},
                          {QStringLiteral("ramText"), e.ramRequired},
                          {QStringLiteral("verdictSymbol"), verdict.value(QStringLiteral("symbol"))},
                          {QStringLiteral("verdictLabel"), verdict.value(QStringLiteral("label"))},
                          {QStringLiteral("verdictColor"), verdict.value(QStringLiteral("color"))},
                          {QStringLiteral("deviceText"), device},
                          {QStringLiteral("state"), stateName(state.kind)},
                          {QStringLiteral("percent"), copy::percentText(state.progress)},
                          {QStringLiteral("fill"), copy::fillFraction(state.progress)},
                          {QStringLiteral("message"), state.message}});
        }
        // Checked before the header is added, so a category without entries leaves no lone title.
        if (cards.isEmpty()) continue;
        rows.append({{QStringLiteral("kind"), QStringLiteral("section")},
                     {QStringLiteral("id"), QStringLiteral("section-") + ImageModelEntry::rawValue(category)},
                     {QStringLiteral("title"), ImageModelEntry::rawValue(category)},
                     {QStringLiteral("tint"), tint}});
        rows.append(cards);
    }
    catalogue()->setRows(std::move(rows));
}

ModelScreen::Measurement LocalImageModelsViewModel::measurement() {
    QHash<QString, QString> folders;
    const QDir base(m_services.manager->modelsDirectory());
    // An id becomes a folder name here. ".." would lead to the parent folder, and QDir::filePath
    // returns an absolute path unchanged, so ids with a slash or a leading dot are not measured.
    for (const auto &e : m_services.manager->allEntries())
        if (!e.id.contains(QLatin1Char('/')) && !e.id.startsWith(QLatin1Char('.'))) folders.insert(e.id, base.filePath(e.id));
    return [self = QPointer(this), folders]() -> std::function<void()> {
        QHash<QString, qint64> sizes;
        qint64 total = 0;
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            // A missing folder gets no entry in sizes, so its row stays without a size text.
            if (!QFileInfo(it.value()).isDir()) continue;
            sizes.insert(it.key(), folderBytes({it.value()}));
            // Folders count whether or not their model is ready: 3 GB for a ready model and 1 GB
            // in the folder of another make 4 GB.
            total += sizes.value(it.key());
        }
        return [self, sizes, total] {
            // The screen may have been closed during the walk; then the sizes are dropped.
            if (!self) return;
            self->m_sizes = sizes;
            self->setDiskBytes(total);
            // Calls no measure(), so storing sizes does not start another walk.
            self->rebuildReady();
        };
    };
}

void LocalImageModelsViewModel::download(const QString &id) {
    // The id is looked up at the time of the call; one the manager does not have does nothing.
    if (const auto e = m_services.manager->entry(id)) m_services.manager->download(*e);
}

void LocalImageModelsViewModel::cancel(const QString &id) {
    if (const auto e = m_services.manager->entry(id)) m_services.manager->cancelDownload(*e);
}

void LocalImageModelsViewModel::remove(const QString &id) {
    if (const auto e = m_services.manager->entry(id)) m_services.manager->remove(*e);
}

}  // namespace pellix::localmodelscreens
