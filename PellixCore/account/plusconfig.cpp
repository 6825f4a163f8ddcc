/*
 * Reads the deployment file and derives from it whether the account tier is on, which addresses it
 * uses and how request URLs are built. PlusDeployment::load finds the file, reads it within a size
 * limit and parses it; PlusBuildSwitch and PlusConfig::from then work on the parsed value.
 * PlusEndpoint picks the base URL, either a checked development override or the configured server,
 * and appends path components to it. Failures in loading travel as texts in std::expected, while a
 * refused override silently gives way to the configured server.
 */
#include "account/plusconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrlQuery>

#include <QLoggingCategory>

namespace pellix::account {

Q_LOGGING_CATEGORY(lcAccount, "pellix.account")

namespace {

// Serves twice: load stops reading just past it, and parse gives it to the JSON reader for bytes
// that come from elsewhere.
constexpr qint64 maxDeploymentBytes = 64 * 1024;

bool isLoopbackHost(const QString &host) {
    return host == u"localhost" || host == u"127.0.0.1" || host == u"::1" || host == u"[::1]";
}

// A refused field: its name, never its value.
std::unexpected<QString> refused(const QString &field) {
    return std::unexpected(QStringLiteral("the field \"%1\" is missing or refused").arg(field));
}

// A member that must be a string when present.
std::expected<std::optional<QString>, QString> stringField(const text::Json &object, const char *key,
                                                           const QString &path) {
    const auto it = object.find(key);
    if (it == object.end()) return std::optional<QString>();
    // A JSON null is refused like a number; leaving the key out is the way to say nothing.
    if (!it->is_string()) return refused(path);
    return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

// Unwraps two layers: the outer one is a wrong type, the inner one an absent key.
std::expected<QString, QString> requiredString(const text::Json &object, const char *key, const QString &path) {
    auto value = stringField(object, key, path);
    if (!value) return std::unexpected(value.error());
    // Trimming serves the test for blank text alone; the value is returned with its outer spaces
    // intact.
    if (!*value || (*value)->trimmed().isEmpty()) return refused(path);
    return **value;
}

std::expected<QUrl, QString> requiredAddress(const text::Json &object, const char *key, const QString &path) {
    auto text = requiredString(object, key, path);
    if (!text) return std::unexpected(text.error());
    // Deployment addresses obey the same rule as development overrides: https, or http on a
    // loopback host, with no credentials, query or fragment.
    auto url = PlusEndpoint::checkedOverride(*text);
    if (!url) return refused(path);
    return *url;
}

// A bare host name: what "https://" + host makes a valid https URL of, with nothing else in it.
bool isPlainHost(const QString &host) {
    if (host.isEmpty()) return false;
    // Lets QUrl take the text apart and checks that it all landed in the host. "example.org/x"
    // leaves a path and "example.org:8443" a port, so both are refused; "Example.org" passes, as
    // QUrl lowers the host's case.
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    return url.isValid() && url.host() == host.toLower() && url.path().isEmpty() && url.userInfo().isEmpty() &&
           url.port() == -1 && !url.hasQuery() && !url.hasFragment();
}

std::optional<QUrl> httpsPage(const std::optional<QString> &host, const QString &path) {
    if (!host) return std::nullopt;
    QUrl url(QStringLiteral("https://") + *host + path, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace

// Takes a snapshot: variables changed later in the process do not show up in the returned map.
PlusEnvironment processEnvironment() {
    PlusEnvironment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys()) environment.insert(name, system.value(name));
    return environment;
}

// Stops at the first field it refuses and returns nothing of the rest. Keys it does not look for
// are ignored, so extra members do no harm.
std::expected<PlusDeployment, QString> PlusDeployment::parse(const QByteArray &json) {
    text::JsonReadLimits limits;
    limits.maxDepth = 16;
    limits.maxBytes = maxDeploymentBytes;
    const auto root = text::readJson(std::string_view(json.constData(), size_t(json.size())), nullptr, limits);
    if (!root || !root->is_object()) return std::unexpected(QStringLiteral("the file is not a JSON object"));
    const auto version = root->find("version");
    // The type is tested before the value is fetched. The text "1" is refused as well as the
    // number 2.
    if (version == root->end() || !version->is_number_integer() || version->get<qint64>() != 1)
        return refused(QStringLiteral("version"));

    PlusDeployment d;
    // Kept as raw JSON and judged later by PlusBuildSwitch::parse, so an odd type here does not
    // refuse the file but counts as off.
    if (const auto it = root->find(PlusBuildSwitch::infoPlistKey); it != root->end()) d.enabled = *it;

    if (root->contains("accountServer")) {
        auto server = requiredAddress(*root, "accountServer", QStringLiteral("accountServer"));
        if (!server) return std::unexpected(server.error());
        d.accountServer = *server;
    }
    struct Named {
        const char *key;
        std::optional<QString> *out;
    };
    // The pointers lead into the local d, so a value that reads is stored directly; an absent key
    // stores an empty optional.
    for (const Named &named : {Named{"website", &d.website}, Named{"shareHost", &d.shareHost},
                               Named{"supportEmail", &d.supportEmail}, Named{"iosBundleID", &d.iosBundleID}}) {
        auto value = stringField(*root, named.key, QString::fromLatin1(named.key));
        if (!value) return std::unexpected(value.error());
        *named.out = *value;
    }
    // The terms and privacy pages are https on this host, and so are share links.
    if (d.website && !isPlainHost(*d.website)) return refused(QStringLiteral("website"));
    if (d.shareHost && !isPlainHost(*d.shareHost)) return refused(QStringLiteral("shareHost"));

    // The section may be left out, but once present it must be complete: one missing member
    // refuses the whole file. A null "auth" is refused too, since it is not an object.
    if (const auto it = root->find("auth"); it != root->end()) {
        if (!it->is_object()) return refused(QStringLiteral("auth"));
        PlusAuthSettings auth;
        auto apiKey = requiredString(*it, "apiKey", QStringLiteral("auth.apiKey"));
        if (!apiKey) return std::unexpected(apiKey.error());
        auth.apiKey = *apiKey;
        auto toolkit = requiredAddress(*it, "identityToolkit", QStringLiteral("auth.identityToolkit"));
        if (!toolkit) return std::unexpected(toolkit.error());
        auth.identityToolkit = *toolkit;
        auto secure = requiredAddress(*it, "secureToken", QStringLiteral("auth.secureToken"));
        if (!secure) return std::unexpected(secure.error());
        auth.secureToken = *secure;
        auto domain = requiredString(*it, "linkDomain", QStringLiteral("auth.linkDomain"));
        if (!domain) return std::unexpected(domain.error());
        if (!isPlainHost(*domain)) return refused(QStringLiteral("auth.linkDomain"));
        auth.linkDomain = *domain;
        // Assigned after the last check, so d never holds partly filled settings.
        d.auth = auth;
    }
    if (const auto it = root->find("google"); it != root->end()) {
        if (!it->is_object()) return refused(QStringLiteral("google"));
        PlusGoogleSettings google;
        auto clientId = requiredString(*it, "clientId", QStringLiteral("google.clientId"));
        if (!clientId) return std::unexpected(clientId.error());
        google.clientId = *clientId;
        // The one optional member of this section; without it google.clientSecret stays empty.
        auto secret = stringField(*it, "clientSecret", QStringLiteral("google.clientSecret"));
        if (!secret) return std::unexpected(secret.error());
        google.clientSecret = *secret;
        auto authorization = requiredAddress(*it, "authorizationEndpoint", QStringLiteral("google.authorizationEndpoint"));
        if (!authorization) return std::unexpected(authorization.error());
        google.authorizationEndpoint = *authorization;
        auto token = requiredAddress(*it, "tokenEndpoint", QStringLiteral("google.tokenEndpoint"));
        if (!token) return std::unexpected(token.error());
        google.tokenEndpoint = *token;
        d.google = google;
    }
    return d;
}

// The first source that is set decides. A file named by the variable is returned without a look at
// the disk, so a wrong path fails in load and does not fall through. With a data root set, its own
// file is the sole candidate and the user's configuration folders are not searched. An empty
// result means there is no file.
QString PlusDeployment::locate(const PlusEnvironment &environment) {
    const QString named = environment.value(QString::fromLatin1(fileVariable));
    if (!named.isEmpty()) return named;
    const QString root = environment.value(QStringLiteral("PELLIX_DATA_ROOT"));
    if (!root.isEmpty()) {
        const QString path = QDir(root).filePath(QStringLiteral("plus-deployment.json"));
        return QFileInfo::exists(path) ? path : QString();
    }
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QString::fromLatin1(fileName));
}

std::expected<PlusDeployment, QString> PlusDeployment::load(const PlusEnvironment &environment) {
    const QString path = locate(environment);
    if (path.isEmpty()) return std::unexpected(QStringLiteral("no deployment file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("the deployment file %1 cannot be read").arg(path));
    // Asks for one byte more than allowed: 65537 bytes back means too large, while a file of
    // exactly 65536 passes. A huge file is never read in full.
    const QByteArray bytes = file.read(maxDeploymentBytes + 1);
    if (bytes.size() > maxDeploymentBytes)
        return std::unexpected(QStringLiteral("the deployment file %1 is too large").arg(path));
    auto parsed = parse(bytes);
    if (!parsed) return std::unexpected(QStringLiteral("the deployment file %1: %2").arg(path, parsed.error()));
    return parsed;
}

// Leaves unset fields out rather than writing null, because parse refuses a null where it wants a
// string or a section.
text::Json PlusDeployment::toJson() const {
    text::Json j = text::Json::object();
    j["version"] = 1;
    if (enabled) j[PlusBuildSwitch::infoPlistKey] = *enabled;
    if (accountServer) j["accountServer"] = accountServer->toString(QUrl::FullyEncoded);
    if (website) j["website"] = *website;
    if (shareHost) j["shareHost"] = *shareHost;
    if (supportEmail) j["supportEmail"] = *supportEmail;
    if (iosBundleID) j["iosBundleID"] = *iosBundleID;
    if (auth)
        j["auth"] = {{"apiKey", auth->apiKey},
                     {"identityToolkit", auth->identityToolkit.toString(QUrl::FullyEncoded)},
                     {"secureToken", auth->secureToken.toString(QUrl::FullyEncoded)},
                     {"linkDomain", auth->linkDomain}};
    if (google) {
        text::Json g = {{"clientId", google->clientId},
                        {"authorizationEndpoint", google->authorizationEndpoint.toString(QUrl::FullyEncoded)},
                        {"tokenEndpoint", google->tokenEndpoint.toString(QUrl::FullyEncoded)}};
        if (google->clientSecret) g["clientSecret"] = *google->clientSecret;
        j["google"] = g;
    }
    return j;
}

// " Yes " is trimmed and lowered to "yes" and gives true; "on" gives false. Numbers count as on
// when not zero, so 0.5 is on. Null, arrays and objects are off.
bool PlusBuildSwitch::parse(const std::optional<text::Json> &value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        QString s = QString::fromStdString(value->get<std::string>());
        qsizetype begin = 0;
        qsizetype end = s.size();
        while (begin < end && (s[begin] == u' ' || s[begin] == u'\t')) ++begin;
        while (end > begin && (s[end - 1] == u' ' || s[end - 1] == u'\t')) --end;
        // Spaces and tabs alone were trimmed, so "yes" followed by a newline is off.
        s = s.mid(begin, end - begin).toLower();
        return s == u"yes" || s == u"true" || s == u"1";
    }
    if (value->is_number_integer() || value->is_number_unsigned()) return value->get<qint64>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0;
    return false;
}

// The switch by itself is not enough: without a server address there is nothing to talk to.
bool PlusBuildSwitch::isEnabled(const PlusDeployment &deployment) {
    return parse(deployment.enabled) && deployment.accountServer.has_value();
}

// Reaches the same decision as the other overload but logs why the tier is off when loading failed
// or the server is missing. A switch that is simply off is not logged.
bool PlusBuildSwitch::isEnabled(const std::expected<PlusDeployment, QString> &loaded) {
    if (!loaded) {
        qCInfo(lcAccount).noquote() << "account tier off:" << loaded.error();
        return false;
    }
    if (parse(loaded->enabled) && !loaded->accountServer) {
        qCInfo(lcAccount).noquote() << "account tier off: the deployment names no account server";
        return false;
    }
    return isEnabled(*loaded);
}

PlusConfig PlusConfig::from(const PlusDeployment &deployment) {
    PlusConfig config;
    // Without a server in the deployment, productionBaseURL keeps the value a new PlusConfig has.
    if (deployment.accountServer) config.productionBaseURL = *deployment.accountServer;
    if (deployment.auth) {
        config.authLinkDomain = deployment.auth->linkDomain;
        // Plain joining is enough because PlusDeployment::parse has accepted linkDomain as a bare
        // host; settings filled in by other means must keep to that.
        config.emailLinkContinueURL = QStringLiteral("https://") + deployment.auth->linkDomain + QStringLiteral("/finishSignIn");
    }
    config.iosBundleID = deployment.iosBundleID;
    // With no website in the deployment, both page addresses stay empty.
    config.termsURL = httpsPage(deployment.website, QStringLiteral("/terms"));
    config.privacyURL = httpsPage(deployment.website, QStringLiteral("/privacy-policy"));
    return config;
}

std::optional<QUrl> PlusEndpoint::checkedOverride(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty()) return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // Looks at the raw text too, since an "@" with nothing before it leaves the user name empty
    // and gets past the test above. This also refuses an "@" inside the path.
    if (text.contains(u'@') || text.contains(u'?') || text.contains(u'#')) return std::nullopt;
    if (scheme == u"https") return url;
    // Unencrypted http is limited to the same machine, for example localhost on port 8080.
    if (scheme == u"http" && isLoopbackHost(host)) return url;
    return std::nullopt;
}

PlusEndpoint PlusEndpoint::production(const PlusConfig &config) { return PlusEndpoint(config.productionBaseURL, true); }

// An override that is disallowed, blank or refused by checkedOverride is no error: the result is
// the configured server, with no message. Plain http to a remote host ends that way.
PlusEndpoint PlusEndpoint::resolve(const std::optional<QString> &devOverride, bool devOverridesAllowed,
                                   const PlusConfig &config) {
    if (devOverridesAllowed && devOverride) {
        const QString trimmed = devOverride->trimmed();
        if (!trimmed.isEmpty())
            if (auto url = checkedOverride(trimmed)) return PlusEndpoint(*url, false);
    }
    return production(config);
}

PlusEndpoint PlusEndpoint::current(const PlusEnvironment &environment, const PlusConfig &config) {
    std::optional<QString> value;
    if (const auto it = environment.constFind(QString::fromLatin1(overrideVariable)); it != environment.cend()) value = *it;
    return resolve(value, developmentOverridesAllowed, config);
}

namespace {

// Makes a URL without a port equal to one that spells out its scheme's default, so https with no
// port matches https with 443.
std::optional<int> effectivePort(const QUrl &url) {
    if (url.port() != -1) return url.port();
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") return 443;
    if (scheme == u"http") return 80;
    return std::nullopt;
}

}  // namespace

// Compares scheme, host and port but not the path, so a URL on the same server outside the base
// path also counts as owned.
bool PlusEndpoint::owns(const QUrl &url) const {
    if (!url.isValid() || !m_baseURL.isValid()) return false;
    return url.scheme().toLower() == m_baseURL.scheme().toLower() && url.host().toLower() == m_baseURL.host().toLower() &&
           effectivePort(url) == effectivePort(m_baseURL);
}

std::optional<QUrl> PlusEndpoint::url(const QStringList &components) const {
    // The path is put together in encoded form. Trailing slashes go first, so a base path "/api/"
    // with "v1" and "flags" gives "/api/v1/flags", not a double slash.
    QByteArray path = m_baseURL.path(QUrl::FullyEncoded).toUtf8();
    while (path.endsWith('/')) path.chop(1);
    for (const QString &component : components) {
        // One component is one segment: a "../account" from a link must not reach another resource.
        if (component.isEmpty() || component == u"." || component == u"..") return std::nullopt;
        // "/" and "%" are not in the list of characters kept, so "a/b" becomes "a%2Fb" and stays
        // one segment, and "%2e" becomes "%252e" and cannot turn into a dot.
        path += '/' + QUrl::toPercentEncoding(component, "!$&'()*+,;=:@");
    }
    // Reduces the base to scheme and authority, because its path is already part of the one built
    // above.
    QByteArray encoded = m_baseURL.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (encoded.endsWith('/')) encoded.chop(1);
    // Both halves are already encoded, and fromEncoded takes them as such, so the escapes are not
    // encoded a second time.
    QUrl built = QUrl::fromEncoded(encoded + path, QUrl::StrictMode);
    if (!built.isValid()) return std::nullopt;
    return built;
}

}  // namespace pellix::account
