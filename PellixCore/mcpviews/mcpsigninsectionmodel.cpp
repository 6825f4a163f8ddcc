/*
 * Tracks the OAuth sign-in state of one server and runs sign-in, sign-out and state reads as
 * coroutines over the callbacks in Services. refresh(), signIn() and signOut() return at once,
 * each having spawned its private coroutine; signing in or out ends with refreshing() when the
 * server can still be looked up. The read state reaches the members through set(), which notifies
 * only on a change. The model may be destroyed while a coroutine is suspended, so each one copies
 * what it needs beforehand and tests a QPointer before touching members again.
 */
#include "mcpviews/mcpsigninsectionmodel.h"

#include "async/exceptions.h"
#include "async/taskhandle.h"
#include "mcpviews/runningcount.h"
#include "store/mcpserverconfig.h"

#include <QPointer>

namespace pellix::mcpviews {

namespace {
using Running = RunningCount<MCPSignInSectionModel>;

}  // namespace

MCPSignInSectionModel::MCPSignInSectionModel(Services services, std::shared_ptr<store::MCPServerConfig> server,
                                             QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_server(std::move(server)), m_serverId(m_server->id()) {}

bool MCPSignInSectionModel::usesOAuthConnector() const {
    return m_services.catalogue && m_services.catalogue->usesOAuthConnector(*m_server);
}

bool MCPSignInSectionModel::isShown() const {
    // The connector test comes last, so the catalogue is asked only about an http server that is
    // neither signed in nor known to need it.
    return m_server->serverType() == QLatin1String("http") && (m_signedIn || m_needs || usesOAuthConnector());
}

void MCPSignInSectionModel::set(bool signedIn, bool needs) {
    if (signedIn == m_signedIn && needs == m_needs) return;
    m_signedIn = signedIn;
    m_needs = needs;
    Q_EMIT changed();
}

// The id is ignored: an announcement for another server just costs one more read, and set() keeps
// it silent if nothing changed.
void MCPSignInSectionModel::signInStateChanged(const QString &) { refresh(); }

// The guard is shared by copies of the lambda, so one flow counts once in m_running and is
// uncounted when the last copy goes. The model is tested again inside because it may be gone
// before the spawned body starts.
#define PELLIX_SECTION_SPAWN(method)                                                             \
    do {                                                                                        \
        QPointer<MCPSignInSectionModel> self(this);                                             \
        auto running = std::make_shared<Running>(this, &m_running);                             \
        async::spawnOnMain([self, running](std::stop_token) -> QCoro::Task<void> {              \
            if (!self) co_return;                                                               \
            auto step = self->method();                                                         \
            co_await std::move(step);                                                           \
        });                                                                                     \
    } while (false)

void MCPSignInSectionModel::refresh() { PELLIX_SECTION_SPAWN(refreshing); }

QCoro::Task<void> MCPSignInSectionModel::refreshing() {
    QPointer<MCPSignInSectionModel> self(this);
    const Services services = m_services;
    auto server = m_server;
    bool signedIn = false;
    if (services.isSignedIn) {
        auto reading = services.isSignedIn(server);
        signedIn = co_await std::move(reading);
    }
    if (!self) co_return;
    // needsSignIn is asked after the wait, so both values describe the moment the read ended.
    self->set(signedIn, services.needsSignIn && services.needsSignIn(server->id()));
}

void MCPSignInSectionModel::signIn() {
    if (m_working) return;
    // Set before spawning, so a second call made before the coroutine first runs already returns
    // above.
    m_working = true;
    m_error.reset();
    Q_EMIT changed();
    PELLIX_SECTION_SPAWN(signingIn);
}

QCoro::Task<void> MCPSignInSectionModel::signingIn() {
    QPointer<MCPSignInSectionModel> self(this);
    const Services services = m_services;
    auto server = m_server;
    const QString id = m_serverId;
    std::exception_ptr failure;
    try {
        auto flow = services.signIn(server);
        co_await std::move(flow);
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a catch block, and the steps below
        // still have to wait.
        failure = std::current_exception();
    }
    // The server may have been removed while the browser flow ran; it is looked up again by id,
    // and without it both rediscovery and the final read are skipped.
    auto live = mcpconnectors::liveMCPServer(*services.context, id);
    if (!failure && live && services.rediscover) {
        auto asking = services.rediscover(live);
        co_await std::move(asking);
    }
    if (!self) co_return;
    self->m_working = false;
    if (failure) {
        const auto what = async::exceptionMessage(failure);
        self->m_error = what ? QString::fromStdString(*what) : QStringLiteral("Sign-in failed.");
    }
    Q_EMIT self->changed();
    if (live) {
        auto again = self->refreshing();
        co_await std::move(again);
    }
}

void MCPSignInSectionModel::signOut() { PELLIX_SECTION_SPAWN(signingOut); }

QCoro::Task<void> MCPSignInSectionModel::signingOut() {
    QPointer<MCPSignInSectionModel> self(this);
    const Services services = m_services;
    auto server = m_server;
    const QString id = m_serverId;
    if (services.signOut) {
        auto leaving = services.signOut(server);
        co_await std::move(leaving);
    }
    // Runs before the model is tested, so the server is invalidated even if the section was closed
    // during the sign-out.
    if (services.invalidate) services.invalidate(id);
    if (!self || !mcpconnectors::liveMCPServer(*services.context, id)) co_return;
    auto again = self->refreshing();
    co_await std::move(again);
}

#undef PELLIX_SECTION_SPAWN

}  // namespace pellix::mcpviews
