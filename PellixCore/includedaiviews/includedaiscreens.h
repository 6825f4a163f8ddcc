#pragma once

#include "accountviews/pluscontentviewmodel.h"
#include "accountviews/plusview.h"
#include "async/taskhandle.h"
#include "includedaiviews/includedaicontent.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::chat {
class ChatViewModel;
}

namespace pellix::includedaiviews {

// What the screens need of the application: the provider's host, the account screen, the
// privacy page and the dates' zone and language.
struct IncludedAIScreensEnvironment {
    QPointer<includedai::IncludedAIHost> host;
    QPointer<accountviews::PlusSettingsEntries> account;  // none: the account sheet says so
    accountviews::PlusLinks links;
    IncludedAIDates dates;
};

// A sheet one of the ways out opens: a screen of the application, loaded from its address
// with these properties. Made fresh by the host's destinations for each opening.
class IncludedAIDestinationView final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application's destinations")
    Q_PROPERTY(QUrl source READ source CONSTANT)
    Q_PROPERTY(QVariantMap properties READ properties CONSTANT)
public:
    IncludedAIDestinationView(QUrl source, QVariantMap properties, QObject *parent = nullptr)
        : QObject(parent), m_source(std::move(source)), m_properties(std::move(properties)) {}
    QUrl source() const { return m_source; }
    QVariantMap properties() const { return m_properties; }

private:
    QUrl m_source;
    QVariantMap m_properties;
};

// The ways out of a problem card and the three sheets they open (own key, local model, the
// account). The destinations are read afresh each time the actions are asked for.
class IncludedAIActionHost final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat decoration and the settings page")
    Q_PROPERTY(bool showOwnKey READ showOwnKey WRITE setShowOwnKey NOTIFY sheetsChanged)
    Q_PROPERTY(bool showLocal READ showLocal WRITE setShowLocal NOTIFY sheetsChanged)
    Q_PROPERTY(bool showAccount READ showAccount WRITE setShowAccount NOTIFY sheetsChanged)
    Q_PROPERTY(QString notConfiguredText READ notConfiguredText CONSTANT)
public:
    IncludedAIActionHost(IncludedAIScreensEnvironment environment, std::function<void()> reviewNotice,
                         QObject *parent = nullptr);

    IncludedAIActions actions();
    bool showOwnKey() const { return m_showOwnKey; }
    bool showLocal() const { return m_showLocal; }
    bool showAccount() const { return m_showAccount; }
    void setShowOwnKey(bool on);
    void setShowLocal(bool on);
    void setShowAccount(bool on);
    QString notConfiguredText() const;

    Q_INVOKABLE void ownKey();
    Q_INVOKABLE void localModel();
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void reviewNotice();
    // A fresh screen for an open sheet, owned by `owner`; none: nothing to show.
    Q_INVOKABLE QObject *makeOwnKey(QObject *owner) const;
    Q_INVOKABLE QObject *makeLocal(QObject *owner) const;
    Q_INVOKABLE QObject *makeAccount(QObject *owner) const;

Q_SIGNALS:
    void sheetsChanged();

private:
    IncludedAIScreensEnvironment m_env;
    std::function<void()> m_reviewNotice;
    bool m_showOwnKey = false;
    bool m_showLocal = false;
    bool m_showAccount = false;
};

// What the chat decoration and the settings page share: the service's notice, the ways out,
// the privacy page and the opening refresh while shown.
class IncludedAIPresenter : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QVariantMap consent READ consent NOTIFY changed)
    Q_PROPERTY(pellix::includedaiviews::IncludedAIActionHost *actions READ actionHost NOTIFY changed)
public:
    explicit IncludedAIPresenter(IncludedAIScreensEnvironment environment, QObject *parent = nullptr);
    ~IncludedAIPresenter() override;

    // The notice for the state's engine (the server's while unavailable) and its processor now.
    IncludedAIConsentContent consentContent() const;
    QVariantMap consent() const { return consentContent().toMap(); }
    IncludedAIActionHost *actionHost() const { return m_actions; }

    Q_INVOKABLE void openPrivacy() const;
    // Shown: the service's opening (flags and usage brought up to date) runs until hidden.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

Q_SIGNALS:
    void changed();

protected:
    virtual std::shared_ptr<includedai::IncludedAIService> service() const = 0;
    virtual bool opens() const { return true; }
    // Whether shownVersion is the notice the service needs agreed now.
    bool isCurrentNotice(const QString &shownVersion) const;

    IncludedAIScreensEnvironment m_env;
    IncludedAIActionHost *m_actions = nullptr;

private:
    std::optional<async::TaskHandle> m_opening;
};

// The decoration of one chat on the included provider: the status line, the problem card, the
// consent sheet and the ways out. Undecorated on any other provider or without a service.
class IncludedAIChatDecoration final : public IncludedAIPresenter {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(bool decorated READ decorated NOTIFY changed)
    Q_PROPERTY(bool showsIndicator READ showsIndicator NOTIFY changed)
    Q_PROPERTY(QString indicator READ indicator NOTIFY changed)
    Q_PROPERTY(QVariant card READ card NOTIFY changed)
    Q_PROPERTY(bool showConsent READ showConsent NOTIFY changed)
public:
    IncludedAIChatDecoration(std::shared_ptr<chat::ChatViewModel> viewModel, IncludedAIScreensEnvironment environment,
                             QObject *parent = nullptr);
    ~IncludedAIChatDecoration() override;

    bool decorated() const;
    bool showsIndicator() const;
    QString indicator() const;
    // The card to show: the chat's problem, else the state's used-up allowance; none: no card.
    std::optional<IncludedAICardContent> cardContent() const;
    QVariant card() const;
    bool showConsent() const;

    // The chat's provider may have changed.
    Q_INVOKABLE void refresh();
    // Agreeing records consent only to the notice version that was on screen.
    Q_INVOKABLE void agree(const QString &shownVersion);
    Q_INVOKABLE void decline();
    // The sheet went away without a button: that is declining, unless agreeing closed it.
    Q_INVOKABLE void sheetClosed();
    Q_INVOKABLE void dismiss();

private:
    std::shared_ptr<includedai::IncludedAIService> service() const override;
    bool opens() const override { return decorated(); }
    void observeService();
    // Made again whenever the decoration comes back, so its sheets start closed.
    void rebuildActions();

    std::shared_ptr<chat::ChatViewModel> m_viewModel;
    bool m_wasDecorated = false;
    QMetaObject::Connection m_serviceWatch;
};

// The provider's settings page over its service: what it is, the engine, the meter, the
// used-up card, the consent and its withdrawal.
class IncludedAISettingsPage final : public IncludedAIPresenter {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings entries")
    Q_PROPERTY(QVariantMap page READ page NOTIFY changed)
    Q_PROPERTY(QVariantMap meter READ meter NOTIFY changed)
    Q_PROPERTY(QVariant card READ card NOTIFY changed)
    Q_PROPERTY(bool showConsent READ showConsent WRITE setShowConsent NOTIFY changed)
public:
    IncludedAISettingsPage(std::shared_ptr<includedai::IncludedAIService> service, IncludedAIScreensEnvironment environment,
                           QObject *parent = nullptr);

    QVariantMap page() const;
    QVariantMap meter() const;
    std::optional<IncludedAICardContent> cardContent() const;
    QVariant card() const;
    bool showConsent() const { return m_showConsent; }
    void setShowConsent(bool on);

    Q_INVOKABLE void openConsent() { setShowConsent(true); }
    Q_INVOKABLE void agree(const QString &shownVersion);
    Q_INVOKABLE void decline() { setShowConsent(false); }
    Q_INVOKABLE void withdraw();

private:
    std::shared_ptr<includedai::IncludedAIService> service() const override { return m_service; }
    const IncludedAIState &state() const;

    std::shared_ptr<includedai::IncludedAIService> m_service;
    bool m_showConsent = false;
};

// The settings' way to the page: the row (only with a service installed) and the pane, which
// is the page or the notice that this build has none.
class IncludedAISettingsEntries final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool showsRow READ showsRow NOTIFY changed)
    Q_PROPERTY(QString rowTitle READ rowTitle CONSTANT)
    Q_PROPERTY(QString rowSubtitle READ rowSubtitle NOTIFY changed)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle CONSTANT)
public:
    IncludedAISettingsEntries(IncludedAIScreensEnvironment environment, QObject *parent = nullptr);
    bool showsRow() const;
    QString rowTitle() const;
    QString rowSubtitle() const;
    QString unavailableTitle() const;
    // A new page for the installed service, owned by `owner`; none: the notice shows.
    Q_INVOKABLE QObject *makePage(QObject *owner) const;

Q_SIGNALS:
    void changed();

private:
    void observeService();

    IncludedAIScreensEnvironment m_env;
    QMetaObject::Connection m_serviceWatch;
};

// Opens a page of the account service: https only.
bool openIncludedAIPage(const accountviews::PlusLinks &links);

}  // namespace pellix::includedaiviews
