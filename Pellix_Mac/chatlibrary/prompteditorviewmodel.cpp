/*
 * Edits a draft of one prompt apart from the store: the setters touch only the draft, and saving
 * copies it across. The optional id set at construction decides where a save goes, updating the
 * row with that id or inserting a new one. A save that gets through ends in finished, which tells
 * the owner to close the editor.
 */
#include "Pellix_Mac/chatlibrary/prompteditorviewmodel.h"

#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "viewsupport/setifchanged.h"

#include <QUuid>

#include <chrono>

namespace pellix::chatlibrary {

QStringList promptCategories() {
    return {QStringLiteral("Coding"), QStringLiteral("Writing"), QStringLiteral("Analysis"), QStringLiteral("Creative"),
            QStringLiteral("Custom")};
}

QStringList parsePromptTags(const QString &text) {
    QStringList tags;
    for (const auto &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString tag = piece.trimmed();
        // SkipEmptyParts drops only pieces with no characters, so a blank one has to be caught
        // after trimming: "a, ,b" splits into "a", " " and "b" and yields "a" and "b".
        if (!tag.isEmpty()) tags.append(tag);
    }
    return tags;
}

PromptEditorViewModel::PromptEditorViewModel(store::ModelContext &context, std::shared_ptr<store::SavedPrompt> toEdit,
                                             const QString &initialContent, QObject *parent)
    : QObject(parent), m_context(&context), m_categories(promptCategories()) {
    if (toEdit) {
        // Only values are copied and the prompt itself is not kept, so save() has to find it again
        // by this id.
        m_promptId = toEdit->id();
        m_title = toEdit->title();
        m_content = toEdit->content();
        m_category = toEdit->category();
        m_tagsText = toEdit->tags().join(QStringLiteral(", "));
        // A prompt filed under "Legal" gets a sixth entry, "Legal", after the fixed ones.
        if (!m_categories.contains(m_category)) m_categories.append(m_category);
    } else {
        m_content = initialContent;
        m_category = QStringLiteral("Custom");
    }
}

QString PromptEditorViewModel::navigationTitle() const {
    return m_promptId ? QStringLiteral("Edit Prompt") : QStringLiteral("New Prompt");
}

void PromptEditorViewModel::setTitle(const QString &v) {
    if (viewsupport::setIfChanged(m_title, v)) Q_EMIT changed();
}
void PromptEditorViewModel::setContent(const QString &v) {
    if (viewsupport::setIfChanged(m_content, v)) Q_EMIT changed();
}
void PromptEditorViewModel::setCategory(const QString &v) {
    if (viewsupport::setIfChanged(m_category, v)) Q_EMIT changed();
}
void PromptEditorViewModel::setTagsText(const QString &v) {
    if (viewsupport::setIfChanged(m_tagsText, v)) Q_EMIT changed();
}

void PromptEditorViewModel::save() {
    if (!m_context || !canSave()) return;
    if (m_promptId) {
        // Looked up at save time, since the prompt may have been deleted while the editor was
        // open.
        auto prompt = store::liveModel<store::SavedPrompt>(*m_context, *m_promptId);
        if (!prompt) {
            // Closing here would drop the edit without a word.
            if (viewsupport::setIfChanged(m_promptGone, true)) Q_EMIT changed();
            return;
        }
        prompt->setTitle(m_title);
        prompt->setContent(m_content);
        prompt->setCategory(m_category);
        prompt->setTags(parsePromptTags(m_tagsText));
    } else {
        insertNew();
    }
    (void)m_context->save();  // a failed save stays pending for the next one
    Q_EMIT finished();
}

void PromptEditorViewModel::saveAsNew() {
    if (!m_context || !canSave()) return;
    insertNew();
    (void)m_context->save();
    Q_EMIT finished();
}

// Callers check m_context first. Each call makes a fresh upper-case id, so the result is a
// separate prompt even when the draft came from an existing one.
void PromptEditorViewModel::insertNew() {
    m_context->insert(store::SavedPrompt::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                           m_title, m_content, parsePromptTags(m_tagsText), m_category,
                                                           qint64(0), std::optional<store::Date>(), store::currentDate()));
}

}  // namespace pellix::chatlibrary
