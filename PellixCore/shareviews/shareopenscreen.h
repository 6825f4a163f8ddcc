#pragma once

#include "shareviews/shareopenmodel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::platform {
class KeychainManager;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::shareviews {

class ShareLinkActions;
class SharePackImportScreen;
class ShareReportSheet;

// What the open, report and pack screens need beyond their model.
struct ShareScreenServices {
    // The host's service as it is now: the pack screen takes this one, not the open screen's.
    std::function<std::shared_ptr<share::ShareService>()> currentService;
    store::ModelContext *context = nullptr;  // the store the pack screen imports into
    std::shared_ptr<platform::KeychainManager> keychain;  // asked on the keychain lane only
    QString supportEmail;  // the deployment's, for the takedown note
    std::function<QDateTime()> now;
    // Opens a link in the browser without its key on a command line; none offers no button.
    ShareLinkActions *actions = nullptr;
};

// The screen that opens a pasted or received link: the link field, Paste and Open, and the
// result as a card, a pack row or an error. Main thread.
class ShareOpenScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the share settings and the received-link sheet")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed)
    // "none", "loading", "error", "conversation" or "pack".
    Q_PROPERTY(QString resultCase READ resultCase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString reportID READ reportID NOTIFY changed)
    Q_PROPERTY(QString kindLine READ kindLine NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString packHeading READ packHeading NOTIFY changed)
    Q_PROPERTY(QObject *actions READ actions CONSTANT)
public:
    ShareOpenScreen(std::shared_ptr<share::ShareService> service, std::optional<QString> link, ShareScreenServices services,
                    QObject *parent = nullptr);

    ShareOpenModel &model() { return m_model; }
    const QString &text() const { return m_model.text(); }
    void setText(const QString &text) { m_model.setText(text); }
    bool canOpen() const { return m_model.canOpen(); }
    QString resultCase() const;
    QString errorText() const;
    // The id a report is offered for, or empty.
    QString reportID() const;
    QString kindLine() const;
    // The received title on one line, invisible and control characters dropped.
    QString title() const;
    QString countText() const;
    QString expiryText() const;
    QString link() const;
    QString packHeading() const;
    QObject *actions() const;
    // Which providers of the pack's suggestions have a key; read once a pack has opened.
    const std::shared_ptr<QSet<QString>> &readyProviders() const { return m_ready; }

    // Opens on showing when there is text and nothing was opened yet.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void openLink();
    // Replaces the text with the clipboard's, read now; nothing on an empty clipboard.
    Q_INVOKABLE void paste();
    // Owned by `owner`; none when no report is offered for that id.
    Q_INVOKABLE QObject *makeReportSheet(const QString &id, QObject *owner);
    // The pack result's review screen, owned by `owner`; none without a pack.
    Q_INVOKABLE QObject *makePackScreen(QObject *owner);

Q_SIGNALS:
    void changed();

private:
    const ShareOpenResult *result() const;
    void start();
    void readReadiness(const share::ShareNormalizedPack &pack);

    ShareOpenModel m_model;
    ShareScreenServices m_services;
    std::shared_ptr<QSet<QString>> m_ready = std::make_shared<QSet<QString>>();
    QString m_readFor;  // the pack whose readiness was asked for
};

}  // namespace pellix::shareviews
