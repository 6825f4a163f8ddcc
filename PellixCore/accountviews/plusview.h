#pragma once

#include "account/plusruntime.h"
#include "accountviews/pluscontentviewmodel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::accountviews {

// The account screen bound to a runtime: its state feeds the content, the content's actions
// call the runtime, and each showing refreshes stale flags. Main thread.
class PlusView final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the account settings entries")
    Q_PROPERTY(pellix::accountviews::PlusContentViewModel *content READ content CONSTANT)
public:
    PlusView(std::shared_ptr<account::PlusRuntime> runtime, PlusLinks links, QObject *parent = nullptr);
    PlusContentViewModel *content() const { return m_content; }
    // The content came on screen.
    Q_INVOKABLE void appeared();

    static PlusActions actionsFor(const std::shared_ptr<account::PlusRuntime> &runtime);

private:
    std::shared_ptr<account::PlusRuntime> m_runtime;
    PlusContentViewModel *m_content;
};

// The settings' way to the account screen: the row shows, and the screen is the account screen,
// only with the switch on and a runtime installed; both are read each time they are drawn.
class PlusSettingsEntries final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool showsRow READ showsRow NOTIFY changed)
    Q_PROPERTY(QString rowTitle READ rowTitle CONSTANT)
    Q_PROPERTY(QString rowSubtitle READ rowSubtitle CONSTANT)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle CONSTANT)
    // The sync feature's settings entries, first of the other features' rows; null without sync.
    Q_PROPERTY(QObject *sync READ sync NOTIFY changed)
    // Work mode's settings entries, after sync's; null without them.
    Q_PROPERTY(QObject *work READ work NOTIFY changed)
public:
    PlusSettingsEntries(account::PlusHost *host, PlusLinks links, QObject *parent = nullptr);
    bool showsRow() const;
    QString rowTitle() const;
    QString rowSubtitle() const;
    QString unavailableTitle() const;
    // A new account screen for the installed runtime, owned by `owner`; none: the panel shows.
    Q_INVOKABLE QObject *makeScreen(QObject *owner) const;
    QObject *sync() const { return m_sync.data(); }
    void setSync(QObject *entries);
    QObject *work() const { return m_work.data(); }
    void setWork(QObject *entries);

Q_SIGNALS:
    void changed();

private:
    QPointer<account::PlusHost> m_host;
    QPointer<QObject> m_sync;
    QPointer<QObject> m_work;
    PlusLinks m_links;
};

}  // namespace pellix::accountviews
