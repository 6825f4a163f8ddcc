#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace pellix::syncviews {

// Whether the phrase must be covered: whenever its window is not the active one or the
// application is not active. No window here can keep itself out of captures, so covering the
// words while the user looks elsewhere is what is left.
bool phraseCovered(bool windowActive, Qt::ApplicationState state);

// Follows the phrase's window and the application; the grid reads `covered`. UI thread.
class SyncPhraseShield : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool covered READ covered NOTIFY coveredChanged)
public:
    explicit SyncPhraseShield(QObject *parent = nullptr);
    QWindow *window() const { return m_window.data(); }
    void setWindow(QWindow *window);
    bool covered() const { return m_covered; }

Q_SIGNALS:
    void windowChanged();
    void coveredChanged();

private:
    void update();

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_active;
    bool m_covered = true;
};

}  // namespace pellix::syncviews
