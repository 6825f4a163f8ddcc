#pragma once

#include "store/savedprompt.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::store {
class ModelContext;
}

namespace pellix::chatlibrary {

// The library's fixed categories, in picker order; a new prompt is filed under the last.
QStringList promptCategories();
// A comma-separated tags text as its trimmed, non-empty pieces, in order, duplicates kept.
QStringList parsePromptTags(const QString &text);

// Creates one saved prompt or edits one; writes to the store only on save.
class PromptEditorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the prompt library and the chat screen")
    Q_PROPERTY(QString navigationTitle READ navigationTitle CONSTANT)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY changed)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY changed)
    Q_PROPERTY(QString tagsText READ tagsText WRITE setTagsText NOTIFY changed)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool promptGone READ promptGone NOTIFY changed)
public:
    // Editing `toEdit`, or a new prompt holding `initialContent` when there is none.
    PromptEditorViewModel(store::ModelContext &context, std::shared_ptr<store::SavedPrompt> toEdit,
                          const QString &initialContent = {}, QObject *parent = nullptr);

    QString navigationTitle() const;
    QString title() const { return m_title; }
    void setTitle(const QString &v);
    QString content() const { return m_content; }
    void setContent(const QString &v);
    QString category() const { return m_category; }
    void setCategory(const QString &v);
    QString tagsText() const { return m_tagsText; }
    void setTagsText(const QString &v);
    // The five, then the edited prompt's own category when it is none of them, so an untouched
    // picker keeps it.
    QStringList categories() const { return m_categories; }
    // Raw test: a title of spaces counts as present.
    bool canSave() const { return !m_title.isEmpty() && !m_content.isEmpty(); }
    // The last save found the edited prompt deleted elsewhere: nothing was written.
    bool promptGone() const { return m_promptGone; }

    // Writes the prompt and finishes; an edit whose prompt is gone writes nothing and stays open.
    Q_INVOKABLE void save();
    // After promptGone: keeps the texts as a new prompt.
    Q_INVOKABLE void saveAsNew();
    Q_INVOKABLE void cancel() { Q_EMIT finished(); }

Q_SIGNALS:
    void changed();
    // The sheet closes.
    void finished();

private:
    void insertNew();

    QPointer<store::ModelContext> m_context;
    std::optional<QString> m_promptId;
    QString m_title, m_content, m_category, m_tagsText;
    QStringList m_categories;
    bool m_promptGone = false;
};

}  // namespace pellix::chatlibrary
