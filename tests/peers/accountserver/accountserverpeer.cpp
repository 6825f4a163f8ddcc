/*
 * Runs a Python account server as a child process for tests and talks to it over plain HTTP on
 * 127.0.0.1. start() makes a fresh folder and writes the configuration, then launch() starts the
 * process and waits until its output names the port; restart() goes through launch() again with
 * the same folder and port. The control methods share call(), which runs the event loop until the
 * reply is in and leaves the reason in m_error on failure. The server's output gathers in m_log
 * across restarts, until the next start() clears it.
 */
#include "accountserverpeer.h"

#include "support/testsupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <csignal>
#include <sys/prctl.h>

namespace pellix::test {

QString AccountServerPeer::python() {
    const QString configured = qEnvironmentVariable("PELLIX_PYTHON");
    return configured.isEmpty() ? QStringLiteral("/usr/bin/python3") : configured;
}

QString AccountServerPeer::script() { return QStringLiteral(PELLIX_ACCOUNTSERVER_DIR "/run.py"); }

AccountServerPeer::~AccountServerPeer() { stop(); }

bool AccountServerPeer::start(const text::Json &config, std::chrono::milliseconds timeout) {
    stop();
    m_log.clear();
    m_port = 0;
    QString base = qEnvironmentVariable("PELLIX_DATA_ROOT");
    if (base.isEmpty()) base = QDir::tempPath();
    // QTemporaryDir does not create missing parent folders, so the base has to exist first.
    QDir().mkpath(base);
    // Replacing the pointer deletes the previous folder with its data. The stop() above comes
    // first so that no server is still working in it.
    m_folder = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("accountserver-XXXXXX")));
    if (!m_folder->isValid()) {
        m_error = QStringLiteral("cannot make a folder below ") + base;
        return false;
    }
    const QString configPath = QDir(m_folder->path()).filePath(QStringLiteral("config.json"));
    {
        // The inner scope closes the file and so writes it out before the child process reads it.
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(config.dump())) < 0) {
            m_error = QStringLiteral("cannot write ") + configPath;
            return false;
        }
    }
    return launch(0, timeout);
}

bool AccountServerPeer::restart(std::chrono::milliseconds timeout) {
    // The port is 0 after a failed launch, so that counts as never started. After a plain stop()
    // it is still set, and restart() works.
    if (!m_folder || m_port == 0) {
        m_error = QStringLiteral("the account server was never started");
        return false;
    }
    // Kept aside because launch() sets m_port to 0 before it waits for the new process.
    const int port = m_port;
    stop();
    return launch(port, timeout);
}

bool AccountServerPeer::launch(int port, std::chrono::milliseconds timeout) {
    m_port = 0;
    const QString configPath = QDir(m_folder->path()).filePath(QStringLiteral("config.json"));
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(python());
    m_process->setArguments({script(), QStringLiteral("--data"), QDir(m_folder->path()).filePath(QStringLiteral("data")),
                             QStringLiteral("--port"), QString::number(port), QStringLiteral("--config"), configPath});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps Python from leaving compiled files beside the scripts.
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    m_process->setProcessEnvironment(environment);
    // Error output joins the normal output, so a Python traceback ends up in m_log and in the
    // message of a failed start.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before Python is loaded. The kernel then sends SIGTERM when the thread
    // that started the process ends, so a crashed test leaves no server behind; start() therefore
    // belongs on a thread that outlives its use.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    static const QRegularExpression listening(QStringLiteral("PELLIX_PEER_LISTENING (\\d+)"));
    // This run's own line: the log keeps what an earlier run said.
    const qsizetype from = m_log.size();
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(), [this, from] {
        m_log += m_process->readAll();
        if (m_port == 0)
            if (const auto match = listening.match(QString::fromUtf8(m_log.mid(from))); match.hasMatch())
                m_port = match.captured(1).toInt();
    });
    m_process->start();
    // Also ends when the process is gone, so a missing module or program fails at once and not
    // after the full timeout.
    const bool up = runUntil([this] { return m_port != 0 || m_process->state() == QProcess::NotRunning; }, timeout);
    if (!up || m_port == 0) {
        if (m_process->state() == QProcess::NotRunning) m_log += m_process->readAll();
        m_error = QStringLiteral("the account server did not start (%1 %2): %3")
                      .arg(python(), script(), QString::fromUtf8(m_log.right(4000)));
        // Comes after the message is built, since stop() deletes the process whose state and
        // output the message needs.
        stop();
        return false;
    }
    return true;
}

// Asks the server to end and kills it only if it is still there after 3 seconds. Does nothing
// without a process, so start(), restart() and the destructor may call it at any time. Folder and
// port are kept for restart().
void AccountServerPeer::stop() {
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    // Output not yet read is lost with the QProcess, so it is collected before the reset.
    m_log += m_process->readAll();
    m_process.reset();
}

QUrl AccountServerPeer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

account::PlusDeployment AccountServerPeer::deployment() const { return deploymentAt(baseUrl()); }

account::PlusDeployment AccountServerPeer::deploymentAt(const QUrl &baseUrl) {
    account::PlusDeployment d;
    const QString base = baseUrl.toString();
    d.enabled = true;
    d.accountServer = baseUrl;
    d.website = QStringLiteral("pellix.test");
    d.shareHost = QStringLiteral("share.pellix.test");
    d.supportEmail = QStringLiteral("support@pellix.test");
    d.auth = account::PlusAuthSettings{QStringLiteral("peer-api-key"), QUrl(base + QStringLiteral("/identitytoolkit/v1")),
                                       QUrl(base + QStringLiteral("/securetoken/v1")), QStringLiteral("auth.pellix.test")};
    d.google = account::PlusGoogleSettings{QStringLiteral("peer-google-client.apps.googleusercontent.test"), std::nullopt,
                                           QUrl(base + QStringLiteral("/google/auth")),
                                           QUrl(base + QStringLiteral("/google/token"))};
    return d;
}

std::optional<text::Json> AccountServerPeer::call(const QByteArray &method, const QString &path, const QByteArray &body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(baseUrl().toString() + QStringLiteral("/_peer/") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    runUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(60));
    // Without an HTTP answer, as when the connection is refused, the attribute is empty and
    // converts to 0, which the range check below treats as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    // The reply lives on until the event loop runs again, so the next line may still ask it. Not
    // finished there means that the 60 seconds ran out.
    reply->deleteLater();
    if (!reply->isFinished() || status < 200 || status > 299) {
        m_error = QStringLiteral("control %1 %2 answered %3: %4").arg(QString::fromLatin1(method), path).arg(status).arg(QString::fromUtf8(answer));
        return std::nullopt;
    }
    // A success without a body becomes an empty object, so callers can tell it from a failed call.
    if (answer.isEmpty()) return text::Json::object();
    return text::readJson(std::string_view(answer.constData(), size_t(answer.size())));
}

std::optional<text::Json> AccountServerPeer::control(const QString &path, const text::Json &body) {
    return call("POST", path, QByteArray::fromStdString(body.dump()));
}

std::optional<text::Json> AccountServerPeer::controlGet(const QString &path) { return call("GET", path, {}); }

text::Json AccountServerPeer::mails(const QString &address) {
    QUrlQuery query;
    // Encoded beforehand because QUrlQuery leaves a '+' as it is, and form decoding reads that as
    // a space: a+b becomes a%2Bb.
    query.addQueryItem(QStringLiteral("to"), QString::fromLatin1(QUrl::toPercentEncoding(address)));
    // A failed call also gives an empty array; errorString() then has the reason.
    return controlGet(QStringLiteral("mails?") + query.toString(QUrl::FullyEncoded)).value_or(text::Json::array());
}

std::vector<int> AccountServerPeer::storedVersions(const QString &recordId) {
    std::vector<int> out;
    const auto answer = controlGet(QStringLiteral("sync/versions?id=") + QString::fromLatin1(QUrl::toPercentEncoding(recordId)));
    if (!answer || !answer->contains("versions")) return out;
    for (const auto &v : answer->at("versions")) out.push_back(v.at("version").get<int>());
    return out;
}

text::Json AccountServerPeer::requests(const QString &route) {
    QString path = QStringLiteral("requests");
    // A route such as "GET /v1/flags" holds a space and slashes, and travels as
    // GET%20%2Fv1%2Fflags.
    if (!route.isEmpty()) path += QStringLiteral("?route=") + QString::fromLatin1(QUrl::toPercentEncoding(route));
    return controlGet(path).value_or(text::Json::array());
}

QString AccountServerPeer::requestId(const text::Json &request) {
    if (!request.contains("headers")) return {};
    // Headers come as a list of name and value pairs. The first match is taken, and the name is
    // compared with its exact case.
    for (const auto &pair : request["headers"])
        if (pair.size() == 2 && pair[0] == "X-Request-Id") return QString::fromStdString(pair[1].get<std::string>());
    return {};
}

QByteArray AccountServerPeer::serverLog() const {
    QByteArray log = m_log;
    // Peeks and does not read: the bytes must stay for the readyRead handler, which adds them to
    // m_log and looks for the port in them.
    if (m_process) log += m_process->peek(m_process->bytesAvailable());
    return log;
}

}  // namespace pellix::test
