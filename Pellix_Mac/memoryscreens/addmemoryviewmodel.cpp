/*
 * Holds the text, category, tags and pin of one memory being written and turns them into a store
 * request. The setters announce an edit through one shared signal, so canSave and the placeholder
 * are read again along with the fields. Saving takes a snapshot of the fields, runs the store call
 * as a main-thread task, and reports back through the saving flag, the error and the dismissed
 * signal. While a save is running, no second one can start.
 */
#include "Pellix_Mac/memoryscreens/addmemoryviewmodel.h"
#include "Pellix_Mac/memoryscreens/memoryrows.h"

#include "async/taskhandle.h"
#include "memory/vectormemoryservice.h"
#include "store/modelcontext.h"
#include "text/textutil.h"
#include "viewsupport/setifchanged.h"

#include <QVariantMap>

#include <cstdio>

namespace pellix::memoryscreens {

using viewsupport::setIfChanged;

const std::vector<AddMemoryViewModel::Category> &AddMemoryViewModel::categoryRows() {
    static const std::vector<Category> rows{
        {QStringLiteral("user"), QStringLiteral("Personal Note"), QStringLiteral("person.fill")},
        {QStringLiteral("fact"), QStringLiteral("Fact"), QStringLiteral("lightbulb.fill")},
        {QStringLiteral("preference"), QStringLiteral("Preference"), QStringLiteral("heart.fill")},
        {QStringLiteral("decision"), QStringLiteral("Decision"), QStringLiteral("checkmark.seal.fill")},
    };
    return rows;
}

AddMemoryViewModel::AddMemoryViewModel(std::shared_ptr<memory::VectorMemoryService> memory,
                                       store::ModelContext *context, QObject *parent)
    : QObject(parent), m_memory(std::move(memory)), m_context(context) {}

void AddMemoryViewModel::setContent(const QString &text) {
    if (setIfChanged(m_content, text)) Q_EMIT changed();
}
void AddMemoryViewModel::setCategory(const QString &value) {
    if (setIfChanged(m_category, value)) Q_EMIT changed();
}
void AddMemoryViewModel::setPinned(bool on) {
    if (setIfChanged(m_pinned, on)) Q_EMIT changed();
}
void AddMemoryViewModel::setTagsText(const QString &text) {
    if (setIfChanged(m_tagsText, text)) Q_EMIT changed();
}

// Text made only of whitespace counts as empty, although it already hides the placeholder, which
// tests the untrimmed content.
bool AddMemoryViewModel::canSave() const { return !m_saving && !m_content.trimmed().isEmpty(); }

QString AddMemoryViewModel::alertMessage() const {
    return m_saveError.value_or(QString()) + QStringLiteral(" Your text is still here, so you can try again.");
}

QVariantList AddMemoryViewModel::categories() const {
    QVariantList out;
    for (const auto &c : categoryRows())
        out.append(QVariantMap{{QStringLiteral("value"), c.value}, {QStringLiteral("label"), c.label},
                               {QStringLiteral("symbol"), c.symbol}});
    return out;
}

// "work, , home trip" gives "work" and "home trip": the middle piece holds only a blank, so it
// survives the split but not the trim. Repeated tags are kept.
QStringList AddMemoryViewModel::parseTags(const QString &text) {
    QStringList tags;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const QString tag = trimmedBlanks(piece); !tag.isEmpty()) tags << tag;
    return tags;
}

chat::MemoryStoreRequest AddMemoryViewModel::request() const {
    chat::MemoryStoreRequest r;
    r.text = m_content.trimmed();
    // The marker tag goes after the typed ones, so the list is never empty.
    r.tags = parseTags(m_tagsText) << QStringLiteral("user_created");
    r.category = m_category;
    r.importance = 0.9;
    r.isPinned = m_pinned;
    r.isUserCreated = true;
    r.summary = text::graphemePrefix(m_content, 80);
    return r;
}

void AddMemoryViewModel::save() {
    if (!canSave() || !m_memory) return;
    // Set before the signal, so listeners that read canSave again already get false.
    m_saving = true;
    m_saveError.reset();
    Q_EMIT changed();
    // The store call finishes even when the sheet is closed meanwhile; only a sheet still open
    // hears how it ended.
    QPointer<AddMemoryViewModel> self(this);
    // request() is evaluated here, before the task runs, so edits made during the save don't reach
    // the store. The shared pointer keeps the service alive even if the view model goes first.
    async::spawnOnMain([self, memory = m_memory, context = m_context, request = request()](std::stop_token)
                           -> QCoro::Task<void> {
        // Stays empty on success. Both catch branches fill it, so a throwing store call still
        // reaches the lines that clear the saving flag.
        std::optional<QString> failure;
        try {
            auto storing = memory->storeDeduplicated(request, context, std::nullopt, {});
            co_await std::move(storing);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("The memory could not be saved.");
        }
        if (failure) std::printf("[Pellix] Failed to save memory: %s\n", qPrintable(*failure));
        // The view model may have been destroyed during the await, so no member is touched before
        // this check.
        if (!self) co_return;
        self->m_saving = false;
        self->m_saveError = failure;
        Q_EMIT self->changed();
        if (!failure) Q_EMIT self->dismissed();
    });
}

void AddMemoryViewModel::dismissAlert() {
    if (!m_saveError) return;
    m_saveError.reset();
    Q_EMIT changed();
}

}  // namespace pellix::memoryscreens
