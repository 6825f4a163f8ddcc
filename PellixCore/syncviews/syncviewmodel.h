#pragma once

#include "syncservice/syncruntime.h"
#include "syncservice/syncservicetypes.h"
#include "syncviews/syncflowmodel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace pellix::syncviews {

// How the status line looks for one state: a symbol (none while spinning), a tone and the text.
struct SyncStatusLook {
    QString symbol;
    QString tone;
    QString text;
    bool spinning = false;
    bool operator==(const SyncStatusLook &) const = default;
};

SyncStatusLook statusLook(const syncservice::SyncUiState &state);
// The settings row's subtitle: the phase's status while sync is on, so a paused sync never
// reads as up to date.
QString rowSubtitle(const syncservice::SyncUiState &state);

// The sync screen: which form shows, and every text and enablement of it, read from the
// runtime. The two confirmations are its only state. UI thread.
class SyncViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for a sync runtime")
    Q_PROPERTY(QObject *runtime READ runtimeObject CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QString form READ form NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY changed)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
    Q_PROPERTY(bool busyShown READ busyShown NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusSpinning READ statusSpinning NOTIFY changed)
    Q_PROPERTY(QString lastSyncText READ lastSyncText NOTIFY changed)
    Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)
    Q_PROPERTY(bool usageShown READ usageShown NOTIFY changed)
    Q_PROPERTY(double usageFraction READ usageFraction NOTIFY changed)
    Q_PROPERTY(QString usageText READ usageText NOTIFY changed)
    Q_PROPERTY(bool clockWarningShown READ clockWarningShown NOTIFY changed)
    Q_PROPERTY(bool aheadWarningShown READ aheadWarningShown NOTIFY changed)
    Q_PROPERTY(QString replaysText READ replaysText NOTIFY changed)
    Q_PROPERTY(bool syncNowEnabled READ syncNowEnabled NOTIFY changed)
    Q_PROPERTY(bool unlockShown READ unlockShown NOTIFY changed)
    Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)
    Q_PROPERTY(bool wifiOnly READ wifiOnly NOTIFY changed)
    Q_PROPERTY(QString conflictsRowTitle READ conflictsRowTitle NOTIFY changed)
    Q_PROPERTY(bool conflictsRowWarning READ conflictsRowWarning NOTIFY changed)
    Q_PROPERTY(QString notSyncedRowTitle READ notSyncedRowTitle NOTIFY changed)
    Q_PROPERTY(bool notSyncedRowWarning READ notSyncedRowWarning NOTIFY changed)
    Q_PROPERTY(QString rotationText READ rotationText NOTIFY changed)
    Q_PROPERTY(bool confirmTurnOff READ confirmTurnOff NOTIFY changed)
    Q_PROPERTY(bool confirmDelete READ confirmDelete NOTIFY changed)
    Q_PROPERTY(bool flowShown READ flowShown NOTIFY changed)
    Q_PROPERTY(pellix::syncviews::SyncFlowModel *flow READ flow CONSTANT)
    Q_PROPERTY(QString rowSubtitle READ rowSubtitleText NOTIFY changed)
    Q_PROPERTY(QVariantList deletedElsewhere READ deletedElsewhere NOTIFY deletedChanged)

public:
    explicit SyncViewModel(syncservice::SyncRuntime *runtime, QObject *parent = nullptr);

    QObject *runtimeObject() const { return m_runtime.data(); }
    QVariantMap texts() const;
    // "signedOut", "serverOff", "off" or "on".
    QString form() const;
    QString unavailableText() const;
    bool bannerShown() const;
    QString bannerText() const;
    bool busyShown() const;
    QString statusSymbol() const { return statusLook(state()).symbol; }
    QString statusTone() const { return statusLook(state()).tone; }
    QString statusText() const { return statusLook(state()).text; }
    bool statusSpinning() const { return statusLook(state()).spinning; }
    QString lastSyncText() const;
    QString pendingText() const;
    bool usageShown() const;
    double usageFraction() const;
    QString usageText() const;
    bool clockWarningShown() const { return state().clockWarning; }
    bool aheadWarningShown() const { return state().aheadWarning; }
    // Empty: no note.
    QString replaysText() const;
    bool syncNowEnabled() const;
    bool unlockShown() const { return state().phase == syncservice::SyncPhase::keyChanged; }
    // All five, in screen order: raw, title, detail, on, objectName.
    QVariantList categories() const;
    bool wifiOnly() const { return state().wifiOnly; }
    QString conflictsRowTitle() const;
    bool conflictsRowWarning() const { return state().conflicts != 0; }
    QString notSyncedRowTitle() const;
    bool notSyncedRowWarning() const { return state().notSynced != 0; }
    // Empty: no rotation running.
    QString rotationText() const;
    bool confirmTurnOff() const { return m_confirmTurnOff; }
    bool confirmDelete() const { return m_confirmDelete; }
    bool flowShown() const;
    // The flow sheet's screens, for the same runtime.
    SyncFlowModel *flow() const { return m_flow; }
    QString rowSubtitleText() const { return rowSubtitle(state()); }
    // What other devices deleted, held here: recordId, title, date, objectName. Empty: the
    // section is not shown.
    QVariantList deletedElsewhere() const;

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void askTurnOff();
    Q_INVOKABLE void askDelete();
    // Either button of a confirmation closes it; only the destructive one runs the operation.
    Q_INVOKABLE void answerTurnOff(bool confirmed);
    Q_INVOKABLE void answerDelete(bool confirmed);
    // The user closed the flow sheet.
    Q_INVOKABLE void flowDismissed();
    Q_INVOKABLE void restore(const QString &recordId);

Q_SIGNALS:
    void changed();
    void deletedChanged();

private:
    const syncservice::SyncUiState &state() const;

    QPointer<syncservice::SyncRuntime> m_runtime;
    SyncFlowModel *m_flow = nullptr;
    bool m_confirmTurnOff = false;
    bool m_confirmDelete = false;
};

}  // namespace pellix::syncviews
