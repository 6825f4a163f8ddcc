#pragma once

#include "syncservice/syncruntime.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::syncviews {

// The five categories in order, each: raw, title, detail, on (in `on`), objectName (idPrefix
// and the raw name).
QVariantList categoryRows(const QString &idPrefix, const QSet<sync::SyncCategory> &on);
// Which screen of the phrase flow shows: "working", "choose", "phrase", "verify" or "join".
QString flowScreen(const std::optional<syncservice::SyncFlowState> &flow);
// Continue needs a category.
bool chooseEnabled(const QSet<sync::SyncCategory> &chosen);
// Every check entry has something besides spaces and tabs (a line break counts as text).
bool verifyEnabled(const QStringList &typed);
// The phrase has something besides whitespace and line breaks, and nothing is running.
bool joinEnabled(const QString &text, bool busy);

// The phrase flow's decisions over the runtime's flow. The screens hand what was typed to the
// runtime as it stands. UI thread.
class SyncFlowModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for a sync runtime")
    Q_PROPERTY(QObject *runtime READ runtimeObject CONSTANT)
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)
    Q_PROPERTY(QStringList preselected READ preselected NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QVariantList phraseCells READ phraseCells NOTIFY changed)
    Q_PROPERTY(QVariantList verifyFields READ verifyFields NOTIFY changed)
    Q_PROPERTY(QString verifyConfirmText READ verifyConfirmText NOTIFY changed)
    Q_PROPERTY(QString verifyWrongText READ verifyWrongText NOTIFY changed)
    Q_PROPERTY(QString joinTitle READ joinTitle NOTIFY changed)
    Q_PROPERTY(QString joinBody READ joinBody NOTIFY changed)
    Q_PROPERTY(QString joinActionText READ joinActionText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit SyncFlowModel(syncservice::SyncRuntime *runtime, QObject *parent = nullptr);

    QObject *runtimeObject() const { return m_runtime.data(); }
    QString screen() const;
    // The screen's title; none for the working screen.
    QString title() const;
    // The flow screens' fixed texts by key.
    QVariantMap texts() const;
    // All five, in order, as categoryRows with "sync.choose." identifiers.
    QVariantList categories() const;
    // The raw names of the categories the flow starts with.
    QStringList preselected() const;
    bool busy() const { return m_runtime && m_runtime->busy(); }
    // One per word: number ("1." on), word, objectName ("sync.phrase.word.1" on).
    QVariantList phraseCells() const;
    // One per check position, rows counted from 1: label (the word's position), objectName.
    QVariantList verifyFields() const;
    QString verifyConfirmText() const;
    // Empty unless the last check failed.
    QString verifyWrongText() const;
    QString joinTitle() const;
    QString joinBody() const;
    QString joinActionText() const;
    // The flow's own sentence; empty for none.
    QString errorText() const;

    Q_INVOKABLE bool canContinue(const QStringList &chosen) const;
    Q_INVOKABLE bool canVerify(const QStringList &typed) const { return verifyEnabled(typed); }
    Q_INVOKABLE bool canJoin(const QString &text) const;
    // The words, space-joined, on the clipboard as a secret, cleared a minute later if untouched.
    Q_INVOKABLE void copyPhrase() const;

Q_SIGNALS:
    void changed();

private:
    bool isUnlock() const;

    QPointer<syncservice::SyncRuntime> m_runtime;
};

}  // namespace pellix::syncviews
