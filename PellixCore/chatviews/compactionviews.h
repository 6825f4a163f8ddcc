/*
 * Keeps whether a summary is running, its model and message count, and an optional notice, and
 * derives the displayed text and flags from them. The properties share one changed() signal, so
 * any setter that changes a value makes bindings read the derived ones again too. The notice has
 * no QML setter: it comes from C++ through setNotice().
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::chatviews {

// The marker row's header texts and the banner's chips.
class CompactionViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(int messageCount READ messageCount WRITE setMessageCount NOTIFY changed)
    Q_PROPERTY(QString runningText READ runningText NOTIFY changed)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)

public:
    explicit CompactionViews(QObject *parent = nullptr) : QObject(parent) {}

    bool running() const { return m_running; }
    void setRunning(bool running);
    QString model() const { return m_model; }
    void setModel(const QString &model);
    int messageCount() const { return m_messageCount; }
    void setMessageCount(int count);
    // A notice holding an empty string still counts as one; notice() alone can't tell that from no
    // notice.
    bool hasNotice() const { return m_notice.has_value(); }
    QString notice() const { return m_notice.value_or(QString()); }
    void setNotice(const std::optional<QString> &notice);
    // The model and the message count play no part: with neither a run nor a notice there is
    // nothing to show.
    bool isEmpty() const { return !m_running && !m_notice; }

    static QString runningText(int messageCount, const QString &model);
    QString runningText() const { return runningText(m_messageCount, m_model); }
    // The marker row's second line, present only with a marker.
    static QString markerSubtitle(int coveredCount, const QString &model);

Q_SIGNALS:
    void changed();
    // Emitting this leaves m_notice as it is; only setNotice(std::nullopt) takes the notice away.
    void dismissNotice();

private:
    bool m_running = false;
    QString m_model;
    int m_messageCount = 0;
    std::optional<QString> m_notice;
};

}  // namespace pellix::chatviews
