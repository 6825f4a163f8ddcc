/*
 * Declares the state that a history list in QML binds to and the actions it calls. Apart from the
 * two constant properties, all share the one changed signal, so any change of list, selection,
 * import or error makes their bindings read again. The actions take row numbers, which hold only
 * for the list as it stands, so a row should be passed on at once and not kept across a reload.
 */
#pragma once

#include "Pellix_Mac/imagestudio/generatedimagelistmodel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::shell {
class MainWindowViewModel;
}
namespace pellix::imagegen {
class GeneratedImageStore;
}

namespace pellix::imagestudio {

// The history column: the list over the window's context, the row selection (the window's),
// photo import, one deletion and the deletion of all.
class ImageStudioHistoryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the image studio's screens")
    Q_PROPERTY(QAbstractItemModel *history READ history CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(bool importing READ importing NOTIFY changed)
    Q_PROPERTY(QString importErrorMessage READ importErrorMessage NOTIFY changed)
    Q_PROPERTY(QString deleteErrorMessage READ deleteErrorMessage NOTIFY changed)
    Q_PROPERTY(QString deleteAllTitle READ deleteAllTitle NOTIFY changed)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)

public:
    // The window is watched but not owned, while the store is shared with its other holders.
    ImageStudioHistoryViewModel(shell::MainWindowViewModel *window, std::shared_ptr<imagegen::GeneratedImageStore> store,
                                QObject *parent = nullptr);
    ~ImageStudioHistoryViewModel() override;

    // The model stays owned by this object and lives as long as it does, so the property can be
    // constant.
    GeneratedImageListModel *history() const { return m_model.get(); }
    int count() const { return m_model->rowCount(); }
    int selectedRow() const;
    QString selectedId() const;
    bool importing() const { return m_importing; }
    // An empty string means no error, so a view can show its alert whenever the text is not empty.
    QString importErrorMessage() const { return m_importError.value_or(QString()); }
    QString deleteErrorMessage() const { return m_deleteError.value_or(QString()); }
    QString deleteAllTitle() const { return deleteAllTitle(count()); }
    QStringList nameFilters() const;

    // "Delete all 2 images? This cannot be undone."
    static QString deleteAllTitle(qsizetype count);

    // A row outside 0 to count() - 1 is ignored, here and in deleteRow.
    Q_INVOKABLE void select(int row);
    // A local file of the open panel; the new record becomes the selection.
    Q_INVOKABLE void importPhoto(const QUrl &file);
    Q_INVOKABLE void deleteRow(int row);
    Q_INVOKABLE void deleteAll();
    Q_INVOKABLE void dismissImportError();
    Q_INVOKABLE void dismissDeleteError();

Q_SIGNALS:
    void changed();
    // An import ended, either way.
    void importFinished();

private:
    void reload();
    void setImportError(std::optional<QString> message);

    QPointer<shell::MainWindowViewModel> m_window;
    std::shared_ptr<imagegen::GeneratedImageStore> m_store;
    std::unique_ptr<GeneratedImageListModel> m_model;
    // True from the accepted call of importPhoto until its photo has been read or refused.
    bool m_importing = false;
    // Kept apart from the deletion error, so dismissing one leaves the other in place.
    std::optional<QString> m_importError;
    std::optional<QString> m_deleteError;
};

}  // namespace pellix::imagestudio
