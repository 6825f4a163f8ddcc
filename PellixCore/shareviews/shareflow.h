#pragma once

#include "share/sharehost.h"
#include "share/sharelinks.h"
#include "shareviews/sharereviewmodel.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::shareviews {

// What starts the share flow: a new id each time, and what is to be shared.
struct ShareFlowRequest {
    QString id;
    share::ShareReviewSource source;
    explicit ShareFlowRequest(share::ShareReviewSource source);
};

// The link helpers the share screens call from QML: copy, paste, open in the browser.
class ShareLinkActions final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the share flow")
public:
    ShareLinkActions(share::ShareLinks links, QObject *parent = nullptr);
    Q_INVOKABLE void copy(const QString &link) const;
    Q_INVOKABLE QString pasted() const;
    Q_INVOKABLE QString withoutKey(const QString &link) const;
    Q_INVOKABLE bool openInBrowser(const QString &link) const;
    const share::ShareLinks &links() const { return m_links; }

private:
    share::ShareLinks m_links;
};

// The share flow over the process's share host: whether share entries show (the available gate),
// the request a menu entry made and the review sheet it presents. UI thread.
class ShareFlow final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(pellix::shareviews::ShareReviewModel *sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(pellix::shareviews::ShareLinkActions *actions READ actions CONSTANT)
public:
    // No host: the account tier is off, and sharing never shows.
    ShareFlow(std::shared_ptr<share::ShareHost> host, std::optional<QString> shareHostName, ShareReviewModel::Now now,
              QObject *parent = nullptr);

    // The gate of every share entry: the host is available (switch, client support, a service).
    bool available() const;
    // A new request for the source; the sheet shows its flow over the host's service of now.
    void request(share::ShareReviewSource source);
    const std::optional<ShareFlowRequest> &current() const { return m_request; }
    ShareReviewModel *sheet() const { return m_sheet; }
    ShareLinkActions *actions() const { return m_actions; }
    // Where a signed-out sheet sends the user to sign in; none: its blocked line stands alone.
    void setAccountScreens(accountviews::PlusSettingsEntries *screens) { m_accountScreens = screens; }
    // Closes the sheet; a create in flight goes on.
    void close();
    // The sheet's Cancel and Done: on the next turn, since the sheet's own handler is running.
    Q_INVOKABLE void requestClose();

Q_SIGNALS:
    void availableChanged();
    void sheetChanged();

private:
    std::shared_ptr<share::ShareHost> m_host;
    ShareReviewModel::Now m_now;
    std::optional<ShareFlowRequest> m_request;
    QPointer<ShareReviewModel> m_sheet;
    ShareLinkActions *m_actions = nullptr;
    QPointer<accountviews::PlusSettingsEntries> m_accountScreens;
};

// A menu entry that builds what is to be shared and starts the flow; not there while sharing is
// not available.
class ShareMenuButton {
public:
    using Build = std::function<std::optional<share::ShareReviewSource>()>;
    ShareMenuButton(QString title, QString systemImage, QPointer<ShareFlow> flow, Build build);

    // The entry as the application's menus list it (kind, label, symbol, enabled, action,
    // identifier), or nothing while the gate is closed.
    std::optional<QVariantMap> entry(const QString &action) const;
    // Builds the source; a builder answering nothing starts nothing.
    void press() const;

private:
    QString m_title;
    QString m_systemImage;
    QPointer<ShareFlow> m_flow;
    Build m_build;
};

}  // namespace pellix::shareviews
