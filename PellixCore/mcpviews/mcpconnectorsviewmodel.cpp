/*
 * Turns the connector catalogue into rows and carries out "Add" for each kind of sign-in. Entries
 * with a personal token go through the sheet, from add to addToken to addWithToken; the others go
 * straight to addWithoutToken, which may also sign in and ask the server again. Rows are never
 * edited in place: refresh rebuilds them from the catalogue and the store, at the start and after
 * each save of the context. The coroutines work on a copy of the services, so they need the screen
 * only to show a message.
 */
#include "mcpviews/mcpconnectorsviewmodel.h"

#include "async/exceptions.h"
#include "mcpviews/errortext.h"
#include "async/taskhandle.h"
#include "mcpviews/runningcount.h"
#include "mcpviews/mcpsigninsectionmodel.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"

#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

namespace pellix::mcpviews {

using mcpconnectors::MCPConnector;

namespace {
using Running = RunningCount<MCPConnectorsViewModel>;
}  // namespace

MCPConnectorsViewModel::MCPConnectorsViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
    // The add flows do not touch the rows themselves; this connection is what makes a row show as
    // added once the context saves.
    if (m_services.context)
        connect(m_services.context, &store::ModelContext::didSave, this, &MCPConnectorsViewModel::refresh);
    refresh();
}

QString MCPConnectorsViewModel::footer() const {
    return QStringLiteral("Hosted servers run by the vendors. Nothing is contacted until you add one. Each tool they "
                          "offer still asks you before it runs. Addresses and sign-in methods checked against the "
                          "vendors' own pages on ") +
           mcpconnectors::MCPConnectors::verifiedOn() + QLatin1Char('.');
}

QString MCPConnectorsViewModel::signInLine(const MCPConnector &connector) {
    switch (connector.auth.kind) {
    case MCPConnector::Auth::Kind::oauth:
        return QStringLiteral("Sign in with ") + connector.name + QStringLiteral(" in your browser");
    case MCPConnector::Auth::Kind::personalToken: return QStringLiteral("Uses your own access token");
    case MCPConnector::Auth::Kind::none: break;
    }
    // Reached by an entry without sign-in, which leaves the switch through its break.
    return QStringLiteral("No sign-in needed");
}

QString MCPConnectorsViewModel::tokenFooter(const MCPConnector &connector) {
    if (connector.auth.kind != MCPConnector::Auth::Kind::personalToken) return {};
    // Strict parsing rejects a malformed address. That case and an address without a host both
    // fall back to general words, so the sentence never has a gap where a host belongs.
    const QUrl help(connector.auth.helpURL, QUrl::StrictMode);
    const QString helpHost = help.isValid() && !help.host().isEmpty() ? help.host() : QStringLiteral("the vendor's site");
    const QString serverHost = connector.url.host().isEmpty() ? QStringLiteral("the server") : connector.url.host();
    return QStringLiteral("Create a token on ") + helpHost +
           QStringLiteral(" with only the access you want Pellix to have. It is kept in this computer's keyring and "
                          "sent only to ") +
           serverHost + QLatin1Char('.');
}

QString MCPConnectorsViewModel::tokenFooter() const { return m_tokenFor ? tokenFooter(*m_tokenFor) : QString(); }

void MCPConnectorsViewModel::setToken(const QString &token) {
    // Stops a text field bound both ways from being notified of the text it has just sent.
    if (token == m_token) return;
    m_token = token;
    Q_EMIT tokenChanged();
}

// Two spaces and a tab give false, and " a" gives true. A lone line break also gives true, so the
// refusal then comes from add and shows as a message.
bool MCPConnectorsViewModel::canAddToken() const {
    // Spaces and tabs are blank here; line breaks are not (add refuses them itself).
    for (const QChar c : m_token)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    return false;
}

// Compares the plain id, as the rows carry it, and not the prefixed catalogue id. The result is a
// copy that can go along into a task.
std::optional<MCPConnector> MCPConnectorsViewModel::entry(const QString &id) const {
    for (const auto &c : m_services.catalogue->entries())
        if (c.id == id) return c;
    return std::nullopt;
}

void MCPConnectorsViewModel::refresh() {
    QVariantList rows;
    for (const auto &c : m_services.catalogue->entries()) {
        // Without a context no row counts as added, and each serverId is empty.
        const auto record = m_services.context ? m_services.catalogue->stored(c, *m_services.context) : nullptr;
        rows.append(QVariantMap{{QStringLiteral("id"), c.id},
                                {QStringLiteral("name"), c.name},
                                {QStringLiteral("summary"), c.summary},
                                {QStringLiteral("systemImage"), c.systemImage},
                                {QStringLiteral("signInLine"), signInLine(c)},
                                {QStringLiteral("added"), record != nullptr},
                                {QStringLiteral("serverId"), record ? record->id() : QString()},
                                {QStringLiteral("addLabel"), QStringLiteral("Add ") + c.name}});
    }
    // Comparing whole lists keeps a save that concerns other records from making the view rebuild
    // its rows.
    if (rows == m_rows) return;
    m_rows = std::move(rows);
    Q_EMIT rowsChanged();
}

QObject *MCPConnectorsViewModel::signInSection(const QString &serverId) {
    // A missing key gives a null pointer, so one section is made per server id and later calls
    // return the same object.
    if (auto *known = m_sections.value(serverId)) return known;
    if (!m_services.makeSignInSection || !m_services.context) return nullptr;
    auto server = mcpconnectors::liveMCPServer(*m_services.context, serverId);
    if (!server) return nullptr;
    auto *section = m_services.makeSignInSection(std::move(server), this);
    if (!section) return nullptr;
    // Kept by the screen: the engine must not collect what it was handed.
    QQmlEngine::setObjectOwnership(section, QQmlEngine::CppOwnership);
    // Stored before refresh runs, so a lookup made during it already finds this section.
    m_sections.insert(serverId, section);
    section->refresh();
    return section;
}

void MCPConnectorsViewModel::setMessage(QString message) {
    // An unset message differs even from an empty one, so the first call always takes effect and
    // turns hasMessage on.
    if (m_message == message) return;
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

void MCPConnectorsViewModel::add(const QString &connectorId) {
    const auto connector = entry(connectorId);
    if (!connector) return;
    if (connector->auth.kind == MCPConnector::Auth::Kind::personalToken) {
        // Nothing is stored yet: the entry waits here, which opens the sheet, until addToken or
        // cancelToken clears it.
        m_tokenFor = connector;
        Q_EMIT tokenSheetChanged();
        return;
    }
    QPointer<MCPConnectorsViewModel> self(this);
    auto running = std::make_shared<Running>(this, &m_running);
    async::spawnOnMain([self, running, connector = *connector](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto adding = self->addWithoutToken(connector);
        co_await std::move(adding);
    });
}

// The order matters: the record must exist before its address is noted, and sign-in comes before
// the server is asked again, so that the question can use the new sign-in.
QCoro::Task<void> MCPConnectorsViewModel::addWithoutToken(MCPConnector connector) {
    QPointer<MCPConnectorsViewModel> self(this);
    // The services are copied: the flow runs to its end even when the screen is gone.
    const Services services = m_services;
    auto adding = services.catalogue->add(connector, std::nullopt, *services.context, services.secrets);
    auto record = co_await std::move(adding);
    if (!record) co_return;
    if (services.recordTyped) services.recordTyped(record->id(), record->sseURL());
    if (connector.usesSignIn()) {
        // Taken before the wait, because the record may be deleted while the user is in the
        // browser; it is looked up again by this id afterwards.
        const QString id = record->id();
        std::exception_ptr failure;
        try {
            auto signingIn = services.signIn(record);
            co_await std::move(signingIn);
        } catch (...) {
            // A failed sign-in is kept as a message and does not end the flow: the server stays
            // added and is still asked again below.
            failure = std::current_exception();
        }
        if (self)
            self->setMessage(failure ? errorText(failure)
                                     : QStringLiteral("Signed in to ") + connector.name + QLatin1Char('.'));
        auto live = mcpconnectors::liveMCPServer(*services.context, id);
        // Nothing is asked when the record was deleted during the sign-in.
        if (live && services.rediscover) {
            auto asking = services.rediscover(live);
            co_await std::move(asking);
        }
        co_return;
    }
    // The record can be used as it is, since nothing has been awaited after add returned it.
    if (services.rediscover) {
        auto asking = services.rediscover(record);
        co_await std::move(asking);
    }
}

void MCPConnectorsViewModel::addToken() {
    if (!m_tokenFor || !canAddToken()) return;
    // Both values are copied first, as the members are cleared before the task starts. A second
    // press then finds no entry waiting and adds nothing.
    const MCPConnector connector = *m_tokenFor;
    const QString token = m_token;
    m_token.clear();
    m_tokenFor.reset();
    // Both members are already cleared when the first signal goes out, so a listener to either one
    // sees the sheet closed and the field empty.
    Q_EMIT tokenChanged();
    Q_EMIT tokenSheetChanged();
    QPointer<MCPConnectorsViewModel> self(this);
    auto running = std::make_shared<Running>(this, &m_running);
    async::spawnOnMain([self, running, connector, token](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto adding = self->addWithToken(connector, token);
        co_await std::move(adding);
    });
}

QCoro::Task<void> MCPConnectorsViewModel::addWithToken(MCPConnector connector, QString token) {
    QPointer<MCPConnectorsViewModel> self(this);
    const Services services = m_services;
    auto adding = services.catalogue->add(connector, std::move(token), *services.context, services.secrets);
    auto record = co_await std::move(adding);
    // When the screen has closed meanwhile, the outcome of add stands and only the message is
    // dropped.
    if (!self) co_return;
    self->setMessage(record ? QStringLiteral("Added ") + connector.name + QLatin1Char('.')
                            : QStringLiteral("The token could not be saved, so nothing was added."));
}

void MCPConnectorsViewModel::cancelToken() {
    // Read before the clear, so that tokenChanged goes out only if there was text to remove.
    const bool hadToken = !m_token.isEmpty();
    m_token.clear();
    m_tokenFor.reset();
    if (hadToken) Q_EMIT tokenChanged();
    Q_EMIT tokenSheetChanged();
}

void MCPConnectorsViewModel::closedByPlatform() {
    // After addToken or cancelToken the entry is already cleared, so a close reported afterwards
    // raises no second signal.
    if (!m_tokenFor) return;
    m_tokenFor.reset();
    Q_EMIT tokenSheetChanged();
}

}  // namespace pellix::mcpviews
