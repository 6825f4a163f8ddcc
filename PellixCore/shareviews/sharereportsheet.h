#pragma once

#include "shareviews/shareopenmodel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pellix::shareviews {

// The report sheet of one share id: a reason, at most 500 characters of details, and the open
// screen's model sending it and holding its state. Main thread.
class ShareReportSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the open screen")
    Q_PROPERTY(QString shareID READ shareID CONSTANT)
    // {raw, title} per reason, in the order shown.
    Q_PROPERTY(QVariantList reasons READ reasons CONSTANT)
    Q_PROPERTY(QString reason READ reason WRITE setReason NOTIFY changed)
    Q_PROPERTY(QString details READ details WRITE setDetails NOTIFY changed)
    // "idle", "sending" or "done".
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(QString sentence READ sentence NOTIFY changed)
    Q_PROPERTY(QString takedownHint READ takedownHint CONSTANT)
public:
    static constexpr int maxDetails = 500;

    ShareReportSheet(QString id, ShareOpenModel *model, QString takedownHint, QObject *parent = nullptr);

    const QString &shareID() const { return m_id; }
    QVariantList reasons() const;
    QString reason() const;
    void setReason(const QString &raw);
    const QString &details() const { return m_details; }
    // Kept to its first 500 user-perceived characters.
    void setDetails(const QString &details);
    QString stage() const;
    QString sentence() const;
    const QString &takedownHint() const { return m_hint; }

    Q_INVOKABLE void send();

Q_SIGNALS:
    void changed();

private:
    QString m_id;
    QPointer<ShareOpenModel> m_model;
    QString m_hint;
    share::ShareReportReason m_reason = share::ShareReportReason::other;
    QString m_details;
    bool m_sent = false;
};

// The first `limit` extended grapheme clusters of the text.
QString firstCharacters(const QString &text, int limit);

}  // namespace pellix::shareviews
