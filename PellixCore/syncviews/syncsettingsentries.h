#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::syncservice {
class SyncHost;
}

namespace pellix::syncviews {

// The settings' ways to sync: the row (only while a runtime is installed) and the pane's screen.
class SyncSettingsEntries final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool showsRow READ showsRow NOTIFY changed)
    Q_PROPERTY(QString rowTitle READ rowTitle CONSTANT)
    Q_PROPERTY(QString rowSubtitle READ rowSubtitle NOTIFY changed)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle CONSTANT)
public:
    // host: null when sync was not built. accountTierOn: the tier is on, only its server is missing.
    SyncSettingsEntries(syncservice::SyncHost *host, bool accountTierOn, QObject *parent = nullptr);
    bool showsRow() const;
    QString rowTitle() const;
    QString rowSubtitle() const;
    QString unavailableTitle() const;
    // A new sync screen (a SyncViewModel) owned by `owner`; none without a runtime.
    Q_INVOKABLE QObject *makeScreen(QObject *owner) const;
    // The conflict and not-synced lists (a SyncListsModel) owned by `owner`; none without a runtime.
    Q_INVOKABLE QObject *makeLists(QObject *owner) const;

Q_SIGNALS:
    void changed();

private:
    QPointer<syncservice::SyncHost> m_host;
    bool m_accountTierOn;
};

}  // namespace pellix::syncviews
