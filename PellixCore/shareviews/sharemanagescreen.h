#pragma once

#include "shareviews/sharemanagemodel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace pellix::shareviews {

class ShareOpenScreen;

// The list of the account's links as the screen draws it: each decision of what shows, in which
// tone and with which text, over one manage model. Main thread.
class ShareManageScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the share settings")
    // {shown, id, busy, empty, status, text}: the one load row, or none.
    Q_PROPERTY(QVariantMap loadRow READ loadRow NOTIFY changed)
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY changed)
    Q_PROPERTY(QString noticeStatus READ noticeStatus NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(bool pendingShown READ pendingShown NOTIFY changed)
    Q_PROPERTY(QString pendingBody READ pendingBody NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    // One map a row: id, title, pillStatus, pillText, kindText, viewsText, sizeText, hintShown,
    // copyShown, revokeShown, revokeEnabled, copyLabel, revokeLabel.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
public:
    using Now = std::function<QDateTime()>;
    using MakeOpenScreen = std::function<ShareOpenScreen *(QObject *owner)>;

    ShareManageScreen(std::shared_ptr<share::ShareService> service, MakeOpenScreen makeOpenScreen, Now now = {},
                      QObject *parent = nullptr);

    ShareManageModel &model() { return m_model; }
    QVariantMap loadRow() const;
    bool noticeShown() const { return m_model.notice().has_value(); }
    QString noticeStatus() const;
    QString noticeText() const;
    bool pendingShown() const { return m_model.pending().has_value(); }
    QString pendingBody() const;
    bool retryEnabled() const { return !m_model.busyID().has_value(); }
    QVariantList rows() const;
    bool confirming() const { return m_confirming.has_value(); }
    const std::optional<QString> &confirmingID() const { return m_confirming; }

    // The screen came into view, or Refresh.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void askRevoke(const QString &id);
    Q_INVOKABLE void confirmRevoke();
    Q_INVOKABLE void cancelRevoke();
    Q_INVOKABLE void retryPending();
    Q_INVOKABLE void forgetPending();
    Q_INVOKABLE void dismissNotice();
    // The link of this device's record, on the clipboard.
    Q_INVOKABLE void copy(const QString &id);
    // "Open a link you received", owned by `owner`.
    Q_INVOKABLE QObject *makeOpenScreen(QObject *owner) const;

Q_SIGNALS:
    void changed();

private:
    void run(std::function<QCoro::Task<void>(ShareManageModel &)> step);
    const share::ShareRow *row(const QString &id) const;

    ShareManageModel m_model;
    MakeOpenScreen m_makeOpenScreen;
    Now m_now;
    std::optional<QString> m_confirming;
};

}  // namespace pellix::shareviews
