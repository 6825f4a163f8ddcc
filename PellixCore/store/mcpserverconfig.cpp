#include "store/mcpserverconfig.h"

#include "store/modelcontext.h"
#include "platform/keychainlane.h"
#include "platform/mcpsecretstore.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QSet>
#include <QStringEncoder>

namespace pellix::store {

const EntityDescription &MCPServerConfig::description() {
    static EntityDescription d = describeEntity<MCPServerConfig>(QStringLiteral("MCPServerConfig"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("name"), FieldKind::String},
        {QStringLiteral("serverType"), FieldKind::String},
        {QStringLiteral("command"), FieldKind::OptString},
        {QStringLiteral("args"), FieldKind::StringList},
        {QStringLiteral("sseURL"), FieldKind::OptString},
        {QStringLiteral("env"), FieldKind::StringMap},
        {QStringLiteral("envJSON"), FieldKind::OptString},
        {QStringLiteral("catalogId"), FieldKind::OptString},
        {QStringLiteral("isEnabled"), FieldKind::Bool},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(MCPServerConfig)

void MCPServerConfig::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fName, QString(QString()));
    set(fServerType, QString(QString()));
    set(fArgs, QStringList());
    set(fEnv, QMap<QString, QString>());
    set(fIsEnabled, bool(true));
}

MCPServerConfig::MCPServerConfig(const QString &name, const QString &serverType, const std::optional<QString> &command,
                                 const QStringList &args, const std::optional<QString> &sseURL)
    : PersistentModel(description()) {
    setDefaults();
    setName(name);
    setServerType(serverType);
    setCommand(command);
    setArgs(args);
    setSseURL(sseURL);
}

namespace {

// Lossless UTF-8 only: text with a lone surrogate does not decode at all.
std::optional<QHash<QString, QString>> decodeStringObject(const QString &text) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return std::nullopt;
    const auto json = text::parseJson(bytes);
    if (!json || !json->is_object()) return std::nullopt;
    QHash<QString, QString> out;
    for (const auto &[name, value] : json->items()) {
        if (!value.is_string()) return std::nullopt;
        out.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    }
    return out;
}

QHash<QString, QString> toHash(const QMap<QString, QString> &map) {
    QHash<QString, QString> out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) out.insert(it.key(), it.value());
    return out;
}

}  // namespace

QHash<QString, QString> MCPServerConfig::legacyEnv() const {
    if (const auto text = envJSON())
        if (auto decoded = decodeStringObject(*text)) return *decoded;
    return toHash(env());
}

QHash<QString, QString> MCPServerConfig::resolvedEnv(const platform::MCPSecretStore &secrets) const {
    return resolvedEnv(secrets.load(id()));
}

QHash<QString, QString> MCPServerConfig::resolvedEnv(const std::optional<QHash<QString, QString>> &stored) const {
    if (stored) return *stored;
    auto legacy = legacyEnv();
    if (runsOnlyOnMac()) return MCPStdioEnvPolicy::filteredSynced(legacy);
    return legacy;
}

bool MCPServerConfig::setEnv(const QHash<QString, QString> &values, const platform::MCPSecretStore &secrets) {
    if (!secrets.save(values, id())) return false;
    forgetLegacyEnv();
    return true;
}

void MCPServerConfig::forgetLegacyEnv() {
    set(fEnv, QMap<QString, QString>{});
    setEnvJSON(std::nullopt);
}

void MCPServerConfig::deleteSecrets(const platform::MCPSecretStore &secrets) { secrets.remove(id()); }

MCPServerConfig::LegacySecretMove MCPServerConfig::legacySecretMove() const {
    LegacySecretMove move;
    const auto legacy = legacyEnv();
    if (legacy.isEmpty()) {
        move.needed = envJSON().has_value();
        return move;
    }
    move.needed = true;
    move.touchesSecrets = true;
    // Legacy pairs may have arrived by sync: they pass a filter before they become trusted
    // secrets. A local process gets them as its environment; a remote server as headers.
    move.kept = runsOnlyOnMac() ? MCPStdioEnvPolicy::filteredSynced(legacy) : MCPHeaderPolicy::filtered(legacy);
    return move;
}

bool MCPServerConfig::moveLegacySecrets(const LegacySecretMove &move, const QString &serverId,
                                        const platform::MCPSecretStore &secrets) {
    if (!move.touchesSecrets || secrets.load(serverId)) return true;
    return move.kept.isEmpty() || secrets.save(move.kept, serverId);
}

bool MCPServerConfig::migrateLegacySecrets(const platform::MCPSecretStore &secrets) {
    const auto move = legacySecretMove();
    if (!move.needed || !moveLegacySecrets(move, id(), secrets)) return false;
    forgetLegacyEnv();
    return true;
}

namespace MCPStdioEnvPolicy {

const QStringList &blockedNames() {
    static const QStringList names = {
        QStringLiteral("PATH"),
        QStringLiteral("ENV"),
        QStringLiteral("BASH_ENV"),
        QStringLiteral("ZDOTDIR"),
        QStringLiteral("SHELL"),
        QStringLiteral("HOME"),
        QStringLiteral("TMPDIR"),
        QStringLiteral("IFS"),
        QStringLiteral("CDPATH"),
        QStringLiteral("NODE_OPTIONS"),
        QStringLiteral("NODE_PATH"),
        QStringLiteral("NODE_EXTRA_CA_CERTS"),
        QStringLiteral("NODE_TLS_REJECT_UNAUTHORIZED"),
        QStringLiteral("JAVA_TOOL_OPTIONS"),
        QStringLiteral("_JAVA_OPTIONS"),
        QStringLiteral("JDK_JAVA_OPTIONS"),
        QStringLiteral("CLASSPATH"),
        QStringLiteral("PERL5OPT"),
        QStringLiteral("PERL5LIB"),
        QStringLiteral("RUBYOPT"),
        QStringLiteral("RUBYLIB"),
        QStringLiteral("GEM_HOME"),
        QStringLiteral("GEM_PATH"),
        QStringLiteral("PIP_INDEX_URL"),
        QStringLiteral("PIP_EXTRA_INDEX_URL"),
        QStringLiteral("UV_INDEX_URL"),
        QStringLiteral("GIT_SSH_COMMAND"),
        QStringLiteral("GIT_EXEC_PATH"),
        QStringLiteral("SSL_CERT_FILE"),
        QStringLiteral("SSL_CERT_DIR"),
        QStringLiteral("REQUESTS_CA_BUNDLE"),
        QStringLiteral("CURL_CA_BUNDLE"),
        QStringLiteral("HTTP_PROXY"),
        QStringLiteral("HTTPS_PROXY"),
        QStringLiteral("ALL_PROXY"),
        QStringLiteral("NO_PROXY"),
        // The glibc loader and locale machinery read these before the program runs.
        QStringLiteral("GLIBC_TUNABLES"),
        QStringLiteral("GCONV_PATH"),
        QStringLiteral("LOCPATH"),
        QStringLiteral("NLSPATH"),
        QStringLiteral("HOSTALIASES"),
        // git, Perl and their debuggers run or load what these name.
        QStringLiteral("GIT_SSH"),
        QStringLiteral("GIT_CONFIG_COUNT"),
        QStringLiteral("PERLLIB"),
        QStringLiteral("PERL5DB"),
    };
    return names;
}

const QStringList &blockedPrefixes() {
    static const QStringList prefixes = {
        QStringLiteral("DYLD_"),      QStringLiteral("LD_"),     QStringLiteral("NPM_CONFIG_"),
        QStringLiteral("YARN_"),      QStringLiteral("PNPM_"),   QStringLiteral("BUN_"),
        QStringLiteral("PYTHON"),     QStringLiteral("UV_"),     QStringLiteral("PIP_"),
        QStringLiteral("CARGO_"),     QStringLiteral("GOFLAGS"), QStringLiteral("GOPROXY"),
        QStringLiteral("GOPATH"),
        QStringLiteral("BASH_FUNC_"),  // exported bash functions run in every bash child
        // git -c pairs given through the environment (a command can hide in any of them).
        QStringLiteral("GIT_CONFIG_KEY_"), QStringLiteral("GIT_CONFIG_VALUE_"),
        // Lua reads its search paths and a start-up chunk, also in versioned forms (LUA_INIT_5_4).
        QStringLiteral("LUA_PATH"), QStringLiteral("LUA_CPATH"), QStringLiteral("LUA_INIT"),
    };
    return prefixes;
}

bool isBlocked(const QString &name) {
    static const QSet<QString> names(blockedNames().cbegin(), blockedNames().cend());
    const QString upper = name.toUpper();
    if (names.contains(upper)) return true;
    for (const auto &prefix : blockedPrefixes())
        if (upper.startsWith(prefix)) return true;
    return false;
}

QHash<QString, QString> filteredSynced(const QHash<QString, QString> &pairs) {
    QHash<QString, QString> out;
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        if (!isBlocked(it.key())) out.insert(it.key(), it.value());
    return out;
}

}  // namespace MCPStdioEnvPolicy

namespace MCPHeaderPolicy {

bool isValidName(const QString &name) {
    if (name.isEmpty()) return false;
    static const QString extra = QStringLiteral("!#$%&'*+-.^_`|~");
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        if (!alnum && !extra.contains(c)) return false;
    }
    return true;
}

bool isValidValue(const QString &value) {
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F) return false;
    }
    return true;
}

QHash<QString, QString> filtered(const QHash<QString, QString> &pairs) {
    QHash<QString, QString> out;
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        if (isValidName(it.key()) && isValidValue(it.value())) out.insert(it.key(), it.value());
    return out;
}

}  // namespace MCPHeaderPolicy

namespace MCPSecretMigrator {

QCoro::Task<int> migrate(ModelContext &context, std::shared_ptr<const platform::MCPSecretStore> secrets) {
    auto servers = context.fetch(FetchDescriptor<MCPServerConfig>{});
    if (!servers || !secrets) co_return 0;
    std::vector<std::pair<std::shared_ptr<MCPServerConfig>, MCPServerConfig::LegacySecretMove>> pending;
    for (const auto &server : *servers)
        if (auto move = server->legacySecretMove(); move.needed) pending.emplace_back(server, std::move(move));
    if (pending.empty()) co_return 0;
    std::vector<std::pair<QString, MCPServerConfig::LegacySecretMove>> work;
    for (const auto &[server, move] : pending) work.emplace_back(server->id(), move);
    auto moving = platform::onKeychainLane<std::vector<bool>>(std::move(secrets), [work](const platform::MCPSecretStore &s) {
        std::vector<bool> moved;
        for (const auto &[id, move] : work) moved.push_back(MCPServerConfig::moveLegacySecrets(move, id, s));
        return moved;
    });
    const std::vector<bool> moved = co_await std::move(moving);
    int changed = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!moved[i]) continue;
        pending[i].first->forgetLegacyEnv();
        ++changed;
    }
    if (changed > 0) (void)context.save();
    co_return changed;
}

}  // namespace MCPSecretMigrator

}  // namespace pellix::store
