#pragma once

#include "async/sleep.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::workruntime {
class WorkRuntime;
}

namespace pellix::workviews {

// The account settings' Work row: how many runs shared by the user's other computers wait for
// an answer here, and the list it opens. Only with the account tier, a runtime that reaches
// other computers (or a preview) and Work mode not hidden.
class WorkSettingsEntries final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool showsRow READ showsRow NOTIFY changed)
    Q_PROPERTY(QString rowTitle READ rowTitle CONSTANT)
    Q_PROPERTY(QString rowSubtitle READ rowSubtitle NOTIFY changed)
    // A PelColor token.
    Q_PROPERTY(QString rowTint READ rowTint NOTIFY changed)
    Q_PROPERTY(QString systemImage READ systemImage CONSTANT)

public:
    // runtime: null when Work mode was not installed. accountTierOn: the build's switch.
    WorkSettingsEntries(std::shared_ptr<workruntime::WorkRuntime> runtime, bool accountTierOn,
                        async::SleepFunction sleep = {}, QObject *parent = nullptr);
    ~WorkSettingsEntries() override;

    bool showsRow() const;
    static QString rowTitle();
    QString rowSubtitle() const;
    QString rowTint() const;
    static QString systemImage() { return QStringLiteral("folder.badge.gearshape"); }
    // Runs waiting for an approval that they carry.
    int waitingCount() const;
    // The list of runs (a WorkPhoneViewModel) owned by `owner`; none while the row is absent.
    Q_INVOKABLE QObject *makeList(QObject *owner) const;

    static QString followSubtitle() { return QStringLiteral("Follow runs from your other computers"); }
    static QString waitingSubtitle(int n) { return QString::number(n) + QStringLiteral(" waiting for you"); }

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<workruntime::WorkRuntime> m_runtime;
    bool m_accountTierOn;
    async::SleepFunction m_sleep;
};

}  // namespace pellix::workviews
