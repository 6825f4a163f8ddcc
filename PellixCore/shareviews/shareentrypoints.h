#pragma once

#include "share/sharehost.h"
#include "shareviews/shareopenscreen.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace pellix::shareviews {

class ShareManageScreen;

// The ways into share links outside the share flow: the settings section and screen, and the
// sheet of a link the application was handed. Follows the host; makes each screen with the
// service the host holds at that moment. Main thread.
class ShareEntryPoints : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle CONSTANT)
    // The open screen of the received link while there is one; a new link makes a new screen.
    Q_PROPERTY(QObject *incoming READ incoming NOTIFY incomingChanged)
public:
    ShareEntryPoints(std::shared_ptr<share::ShareHost> host, ShareScreenServices services, QObject *parent = nullptr);

    bool available() const { return m_host && m_host->isAvailable(); }
    QString unavailableTitle() const;
    ShareOpenScreen *incoming() const { return m_incoming; }
    // The screens, owned by `owner`; made with the host's service as it is now.
    Q_INVOKABLE QObject *makeManageScreen(QObject *owner) const;
    Q_INVOKABLE QObject *makeOpenScreen(QObject *owner) const;
    // "Done", or the sheet closed any other way: the host forgets the link.
    Q_INVOKABLE void incomingClosed();

Q_SIGNALS:
    void changed();
    void incomingChanged();

private:
    void followIncoming();
    ShareOpenScreen *openScreen(std::optional<QString> link, QObject *owner) const;

    std::shared_ptr<share::ShareHost> m_host;
    ShareScreenServices m_services;
    QPointer<ShareOpenScreen> m_incoming;
    QString m_incomingID;
};

}  // namespace pellix::shareviews
