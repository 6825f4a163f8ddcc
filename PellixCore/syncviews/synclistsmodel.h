#pragma once

#include "syncservice/syncruntime.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace pellix::syncviews {

// The conflicts and not-synced screens: their rows as the runtime holds them. UI thread.
class SyncListsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for a sync runtime")
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QVariantList conflicts READ conflicts NOTIFY conflictsChanged)
    Q_PROPERTY(bool conflictsEmpty READ conflictsEmpty NOTIFY conflictsChanged)
    Q_PROPERTY(QVariantList problems READ problems NOTIFY problemsChanged)
    Q_PROPERTY(bool problemsEmpty READ problemsEmpty NOTIFY problemsChanged)

public:
    explicit SyncListsModel(syncservice::SyncRuntime *runtime, QObject *parent = nullptr);

    QVariantMap texts() const;
    // Each: id, text, from, date, objectName.
    QVariantList conflicts() const;
    bool conflictsEmpty() const;
    // Each: recordId, text.
    QVariantList problems() const;
    bool problemsEmpty() const;

    // Either screen was shown.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void dismiss(qint64 id);
    Q_INVOKABLE void dismissAll();

Q_SIGNALS:
    void conflictsChanged();
    void problemsChanged();

private:
    QPointer<syncservice::SyncRuntime> m_runtime;
};

}  // namespace pellix::syncviews
