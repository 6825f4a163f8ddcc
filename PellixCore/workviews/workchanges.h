#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "work/workrecord.h"

namespace pellix::workruntime {
class WorkRuntime;
}

namespace pellix::workviews {

// The changes column beside a run: the selected run's changes with their diffs and undo, the
// shown project's run history and the selected run's inputs. Its one state is the open diff.
// A forced undo keeps the person's newer file aside in the run's store folder; such a change
// offers it back through "Save my version…", and deleting its run asks first.
class WorkChangesColumnModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Work detail pane")
    Q_PROPERTY(QVariantList changes READ changes NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString expanded READ expanded WRITE setExpanded NOTIFY changed)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(bool showsInputs READ showsInputs NOTIFY changed)
    Q_PROPERTY(QStringList inputLines READ inputLines NOTIFY changed)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY changed)

public:
    static inline const QString noChanges = QStringLiteral("No files changed yet.");
    static inline const QString showChanges = QStringLiteral("Show changes");
    static inline const QString hideChanges = QStringLiteral("Hide changes");
    static inline const QString saveMine = QStringLiteral("Save my version\u2026");
    static inline const QString confirmDeleteTitle =
        QStringLiteral("Delete this run? The version of yours that Restore anyway kept aside goes with it.");
    static inline const QString saveFailed = QStringLiteral("Your version could not be saved there.");

    explicit WorkChangesColumnModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QObject *parent = nullptr);

    // {changeId, label, symbol, kindLine, hasDiff, expanded, diff, undone, hasAside, suggestedFile}
    QVariantList changes() const;
    QString emptyText() const;  // empty while the selected run has changes
    QString expanded() const { return m_expanded.value_or(QString()); }
    void setExpanded(const QString &id);
    QVariantList history() const;  // {runId, goal, statusLine, selected}, newest first
    bool showsInputs() const;
    QStringList inputLines() const;  // goal, folders, assistant
    bool confirmingDelete() const { return m_confirmDelete.has_value(); }

    Q_INVOKABLE void toggleDiff(const QString &changeId);
    Q_INVOKABLE void undo(const QString &changeId);
    Q_INVOKABLE void restoreAnyway(const QString &changeId);
    Q_INVOKABLE void selectRun(const QString &runId);
    // At once, unless a version of the person's is kept aside in the run: then it asks first.
    Q_INVOKABLE void deleteRun(const QString &runId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    // Writes the version kept aside for a change of the selected run to `target`.
    Q_INVOKABLE bool saveAside(const QString &changeId, const QUrl &target);

Q_SIGNALS:
    void changed();

private:
    std::optional<work::WorkRun> selectedRun() const;
    bool hasAside(const QString &runId, const work::WorkChange &change) const;
    bool keepsAside(const QString &runId) const;

    std::shared_ptr<workruntime::WorkRuntime> m_runtime;
    std::optional<QString> m_expanded;
    std::optional<QString> m_confirmDelete;
};

}  // namespace pellix::workviews
