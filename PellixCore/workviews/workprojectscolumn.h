#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "work/workrecord.h"

namespace pellix::chatviews {
class RowsModel;
}
namespace pellix::workviews {
class WorkNewProjectSheetModel;
}
namespace pellix::workruntime {
class WorkRuntime;
}

namespace pellix::workviews {

// The projects column over the runtime: its rows, the selection, the delete confirmation and
// whether the new-project sheet shows, and the share card. Every action is one call on the runtime.
// The share card shows only for a runtime that reaches other computers (or a preview): without
// a channel its switch would promise what nothing sends.
class WorkProjectsColumnModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root over its Work runtime")
    Q_PROPERTY(QObject *projects READ projectsObject CONSTANT)
    Q_PROPERTY(QString selectedProjectId READ selectedProjectId WRITE setSelectedProjectId NOTIFY selectionChanged)
    Q_PROPERTY(bool showingNew READ showingNew WRITE setShowingNew NOTIFY showingNewChanged)
    Q_PROPERTY(QObject *newProjectSheet READ newProjectSheet NOTIFY showingNewChanged)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmDeleteChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString newProjectTitle READ newProjectTitle CONSTANT)
    Q_PROPERTY(QString deleteProjectTitle READ deleteProjectTitle CONSTANT)
    Q_PROPERTY(QString confirmDeleteTitle READ confirmDeleteTitle CONSTANT)
    Q_PROPERTY(bool showsShareCard READ showsShareCard CONSTANT)
    Q_PROPERTY(bool shareOn READ shareOn WRITE setShareOn NOTIFY shareChanged)
    // Sync is off on this computer: nothing shared shows elsewhere until it is on.
    Q_PROPERTY(bool shareNeedsSync READ shareNeedsSync NOTIFY shareChanged)
    Q_PROPERTY(QString shareToggleTitle READ shareToggleTitle CONSTANT)
    Q_PROPERTY(QString shareExplain READ shareExplain CONSTANT)
    Q_PROPERTY(QString shareNeedsSyncText READ shareNeedsSyncText CONSTANT)

public:
    explicit WorkProjectsColumnModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QObject *parent = nullptr);
    ~WorkProjectsColumnModel() override;

    chatviews::RowsModel &rows() const { return *m_rows; }
    QObject *projectsObject() const;
    QString selectedProjectId() const;
    void setSelectedProjectId(const QString &id);
    bool showingNew() const { return m_sheet != nullptr; }
    // A fresh input each time the sheet opens; none while it is closed.
    QObject *newProjectSheet() const;
    void setShowingNew(bool on);
    bool confirmingDelete() const { return m_confirmDelete.has_value(); }

    bool showsShareCard() const;
    // No state of its own: always the runtime's switch.
    bool shareOn() const;
    void setShareOn(bool on);
    bool shareNeedsSync() const;

    Q_INVOKABLE void askToDelete(const QString &projectId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    static QString title();
    static QString newProjectTitle();
    static QString deleteProjectTitle();
    static QString shareToggleTitle();
    static QString shareExplain();
    static QString shareNeedsSyncText();
    static QString confirmDeleteTitle() { return QStringLiteral("Delete this project and its run history?"); }

Q_SIGNALS:
    void selectionChanged();
    void showingNewChanged();
    void confirmDeleteChanged();
    void shareChanged();

private:
    void refresh();

    std::shared_ptr<workruntime::WorkRuntime> m_runtime;
    std::unique_ptr<chatviews::RowsModel> m_rows;
    std::unique_ptr<WorkNewProjectSheetModel> m_sheet;
    std::optional<work::WorkProject> m_confirmDelete;
};

}  // namespace pellix::workviews
