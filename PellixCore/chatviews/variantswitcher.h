#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::chatviews {

// The labels and enabled states of the version switcher under a message; the owner acts on
// previous() and next() and passes the new position.
class VariantSwitcher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY changed)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)

public:
    explicit VariantSwitcher(QObject *parent = nullptr) : QObject(parent) {}

    int index() const { return m_index; }
    int count() const { return m_count; }
    void setIndex(int index);
    void setCount(int count);
    QString label() const { return QString::number(m_index) + QLatin1Char('/') + QString::number(m_count); }
    QString accessibleLabel() const { return QStringLiteral("Version %1 of %2").arg(m_index).arg(m_count); }
    bool canGoBack() const { return m_index > 1; }
    bool canGoForward() const { return m_index < m_count; }

Q_SIGNALS:
    void changed();
    void previous();
    void next();

private:
    int m_index = 1;
    int m_count = 1;
};

}  // namespace pellix::chatviews
