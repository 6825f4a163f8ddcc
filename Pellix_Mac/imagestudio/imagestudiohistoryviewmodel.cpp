/*
 * Keeps a list model in step with the picture records of the window's context and carries out what
 * the user does to its rows. Store signals lead to reload, which refills the list and emits
 * changed; the window's state signal emits changed alone, because the selection lives in the
 * window. A row is turned back into a record by its id before use. Import and deleteAll write to
 * the context themselves and then announce it on the store watch, while deleteRow leaves the work
 * to the window.
 */
#include "Pellix_Mac/imagestudio/imagestudiohistoryviewmodel.h"

#include "Pellix_Mac/imagestudio/photoimport.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "async/taskhandle.h"
#include "imagegen/generatedimagestore.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include <algorithm>

namespace pellix::imagestudio {

using store::GeneratedImageRecord;

ImageStudioHistoryViewModel::ImageStudioHistoryViewModel(shell::MainWindowViewModel *window,
                                                         std::shared_ptr<imagegen::GeneratedImageStore> store, QObject *parent)
    : QObject(parent), m_window(window), m_store(std::move(store)), m_model(std::make_unique<GeneratedImageListModel>()) {
    if (m_window) {
        auto *watch = m_window->services().storeWatch;
        connect(watch, &shell::StoreWatch::changed, this, &ImageStudioHistoryViewModel::reload);
        // The context saves on every streamed chat reply too: reload only for picture records.
        connect(watch, &shell::StoreWatch::saved, this, [this](const std::vector<store::StoreChange> &changes) {
            // Changes carry the index of their entity in the schema, so comparing it with the
            // picture record's own index filters out saves of other kinds.
            const int pictures = GeneratedImageRecord::description().schemaIndex;
            if (std::any_of(changes.begin(), changes.end(), [&](const store::StoreChange &c) { return c.entityIndex == pictures; }))
                reload();
        });
        // selectedRow and selectedId are read from the window, so its state changes have to reach
        // their bindings; the list itself needs no reload for that.
        connect(m_window, &shell::MainWindowViewModel::stateChanged, this, &ImageStudioHistoryViewModel::changed);
    }
    reload();
}

ImageStudioHistoryViewModel::~ImageStudioHistoryViewModel() = default;

void ImageStudioHistoryViewModel::reload() {
    // The result is dropped, and changed is emitted even if the list could not be read again.
    if (m_window) (void)m_model->reload(m_window->context());
    Q_EMIT changed();
}

QString ImageStudioHistoryViewModel::selectedId() const {
    const auto record = m_window ? m_window->selectedGeneratedImage() : nullptr;
    return record ? record->id() : QString();
}

int ImageStudioHistoryViewModel::selectedRow() const {
    const QString id = selectedId();
    // -1 means no selection.
    return id.isEmpty() ? -1 : m_model->indexOf(id);
}

QStringList ImageStudioHistoryViewModel::nameFilters() const { return imageNameFilters(); }

QString ImageStudioHistoryViewModel::deleteAllTitle(qsizetype count) {
    // Only a count of 1 drops the plural: 1 gives "1 image", while 0 and 2 give "0 images" and "2
    // images".
    return QStringLiteral("Delete all %1 image%2? This cannot be undone.").arg(count).arg(count == 1 ? "" : "s");
}

void ImageStudioHistoryViewModel::select(int row) {
    if (!m_window || row < 0 || row >= count()) return;
    // The row supplies only an id; the record is looked up afresh in the window's context.
    m_window->setSelectedGeneratedImage(imagegen::liveImageRecord(m_window->context(), m_model->rows()[size_t(row)].id.toString()));
}

void ImageStudioHistoryViewModel::setImportError(std::optional<QString> message) {
    m_importError = std::move(message);
    Q_EMIT changed();
}

void ImageStudioHistoryViewModel::dismissImportError() { setImportError(std::nullopt); }

void ImageStudioHistoryViewModel::dismissDeleteError() {
    m_deleteError.reset();
    Q_EMIT changed();
}

void ImageStudioHistoryViewModel::importPhoto(const QUrl &file) {
    // One import runs at a time: a second call is ignored until the first clears the flag.
    if (!file.isLocalFile() || m_importing) return;
    m_importing = true;
    Q_EMIT changed();
    const QPointer<ImageStudioHistoryViewModel> self(this);
    // The coroutine holds its own share of the store but only a guarded pointer to this object,
    // which may be destroyed while the photo is read.
    async::spawnOnMain([self, path = file.toLocalFile(), store = m_store](std::stop_token) -> QCoro::Task<void> {
        auto reading = imagestudio::importPhoto(path);
        const auto photo = co_await std::move(reading);
        if (!self) co_return;
        // Cleared before the outcome is examined, so every branch below leaves the importer ready
        // for another photo.
        self->m_importing = false;
        if (!photo) {
            // fileName is declared in the condition of this chain and stays in scope for the
            // branch that builds the record. A missing store becomes an error value, so it ends in
            // the same message as a failed write. The file is written first, so no record is made
            // without one.
            self->setImportError(photo.error());
        } else if (const auto fileName = store ? store->save(photo->png) : std::expected<QString, QString>(std::unexpected(QString()));
                   !fileName) {
            self->setImportError(QStringLiteral("Could not save the photo."));
        } else if (self->m_window) {
            auto record = GeneratedImageRecord::make(
                text::makeUUIDString(), QStringLiteral("Imported from Files"), QStringLiteral("imported"),
                QStringLiteral("imported"), QStringLiteral("Imported File"), store::currentDate(), *fileName,
                photo->image.width(), photo->image.height(), false, photo->png);
            auto &context = self->m_window->context();
            context.insert(record);
            (void)context.save();  // unsaved, it stays in the context and on screen
            self->m_window->services().storeWatch->announce();
            self->m_window->setSelectedGeneratedImage(record);
        }
        // The signals and window calls above can run code that destroys this object, hence another
        // test.
        if (!self) co_return;
        Q_EMIT self->changed();
        Q_EMIT self->importFinished();
    });
}

void ImageStudioHistoryViewModel::deleteRow(int row) {
    if (!m_window || row < 0 || row >= count()) return;
    const auto record = imagegen::liveImageRecord(m_window->context(), m_model->rows()[size_t(row)].id.toString());
    // The record may have gone since the list was filled; there is then nothing to delete.
    if (!record) return;
    if (const auto deleted = m_window->deleteGeneratedImage(record); !deleted) {
        m_deleteError = QStringLiteral("The image couldn't be deleted: ") + deleted.error();
        Q_EMIT changed();
    }
}

void ImageStudioHistoryViewModel::deleteAll() {
    if (!m_window) return;
    auto &context = m_window->context();
    store::FetchDescriptor<GeneratedImageRecord> all;
    all.sortBy = {{QStringLiteral("createdAt"), false}};
    const auto records = context.fetch(all);
    if (!records) return;
    QStringList fileNames;
    // The names are gathered now and used only at the end, once the records are gone.
    for (const auto &record : *records) fileNames.append(record->fileName());
    // Cleared before the removal, so the window does not keep a removed record selected. It stays
    // cleared if the save is refused.
    m_window->setSelectedGeneratedImage(nullptr);
    for (const auto &record : *records) context.remove(record);
    const auto saved = context.save();
    // Refused: the records stay, and so do their files; the next save must not take them.
    if (!saved)
        for (const auto &record : *records) context.restore(record);
    m_window->services().storeWatch->announce();
    if (!saved) {
        m_deleteError = QStringLiteral("The images couldn't be deleted: ") + saved.error().message();
        Q_EMIT changed();
        return;
    }
    // Reached only after a successful save. Deleting files earlier could leave restored records
    // pointing at missing pictures.
    for (const QString &name : fileNames) m_store->remove(name);
}

}  // namespace pellix::imagestudio
