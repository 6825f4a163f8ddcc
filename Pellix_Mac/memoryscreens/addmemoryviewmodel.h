#pragma once

#include "chat/memoryservices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::memory {
class VectorMemoryService;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::memoryscreens {

// The sheet in which the user writes one memory by hand: text, category, tags and pin. Saving
// hands it to the memory service, which may merge it or drop it as a near-duplicate; either
// way the sheet closes. A failed save keeps every field and shows why.
class AddMemoryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory screens")
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY changed)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY changed)
    Q_PROPERTY(bool isPinned READ isPinned WRITE setPinned NOTIFY changed)
    Q_PROPERTY(QString tagsText READ tagsText WRITE setTagsText NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY changed)
    Q_PROPERTY(bool showingError READ showingError NOTIFY changed)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY changed)
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)

public:
    struct Category {
        QString value, label, symbol;
    };
    static const std::vector<Category> &categoryRows();

    AddMemoryViewModel(std::shared_ptr<memory::VectorMemoryService> memory, store::ModelContext *context,
                       QObject *parent = nullptr);

    QString content() const { return m_content; }
    void setContent(const QString &text);
    QString category() const { return m_category; }
    void setCategory(const QString &value);
    bool isPinned() const { return m_pinned; }
    void setPinned(bool on);
    QString tagsText() const { return m_tagsText; }
    void setTagsText(const QString &text);
    bool isSaving() const { return m_saving; }
    bool canSave() const;
    bool showsPlaceholder() const { return m_content.isEmpty(); }
    bool showingError() const { return m_saveError.has_value(); }
    const std::optional<QString> &saveError() const { return m_saveError; }
    QString alertMessage() const;
    QVariantList categories() const;

    // Pieces between commas, trimmed of spaces and tabs, empty ones left out; as typed otherwise.
    static QStringList parseTags(const QString &text);
    // What Save hands to the memory service.
    chat::MemoryStoreRequest request() const;

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel() { Q_EMIT dismissed(); }
    Q_INVOKABLE void dismissAlert();

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    std::shared_ptr<memory::VectorMemoryService> m_memory;
    QPointer<store::ModelContext> m_context;
    QString m_content;
    QString m_category = QStringLiteral("user");
    bool m_pinned = true;
    QString m_tagsText;
    bool m_saving = false;
    std::optional<QString> m_saveError;
};

}  // namespace pellix::memoryscreens
