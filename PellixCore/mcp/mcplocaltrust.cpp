/*
 * Decides whether a stdio server's command line may run here, by comparing its fingerprint with
 * the one stored under the server's id or by matching a pinned catalogue entry. trust() and
 * forget() rewrite the same stored map that isTrusted() reads, so a change to the command or its
 * arguments stops the old approval from matching. The quoting functions build the text a person
 * sees before approving.
 */
#include "mcp/mcplocaltrust.h"

#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QVariantMap>

namespace pellix::mcp::MCPLocalTrust {

namespace {
// Anything but a dictionary of strings reads as empty.
QVariantMap record(const platform::Defaults &defaults) {
    // One value of another type discards the whole map, so a damaged record approves nothing, and
    // the next trust() starts again from an empty map.
    const QVariant stored = defaults.value(QLatin1String(defaultsKey));
    if (!stored.isValid() || stored.typeId() != QMetaType::QVariantMap) return {};
    QVariantMap map = stored.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (it.value().typeId() != QMetaType::QString) return {};
    return map;
}

// Only the names of the resolved environment are collected, not their values. Other server types
// give an empty set without resolving the environment.
QSet<QString> envKeysOf(const store::MCPServerConfig &config, const platform::MCPSecretStore &secrets) {
    QSet<QString> keys;
    if (config.serverType() != QLatin1String("stdio")) return keys;
    const auto env = config.resolvedEnv(secrets);
    for (auto it = env.cbegin(); it != env.cend(); ++it) keys.insert(it.key());
    return keys;
}
}  // namespace

const QString &untrustedMessage() {
    static const QString text = QStringLiteral(
        "This server has not been approved on this computer, so it was not started. It may have come from another "
        "device, or this computer has no record of ever starting it. Check the command below, and if you recognise "
        "it press Trust and start.");
    return text;
}

QString fingerprint(const std::optional<QString> &command, const QStringList &args) {
    // The command always takes the first slot, even when absent, so arguments cannot slide into
    // its place: command "x" hashes "x", while no command with argument "x" hashes a zero
    // character followed by "x". The zero separator likewise keeps the one argument "a b" apart
    // from the two arguments "a" and "b".
    QStringList parts{command.value_or(QString())};
    parts += args;
    const QByteArray digest = QCryptographicHash::hash(parts.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

bool isTrusted(const platform::Defaults &defaults, const QString &serverId, const QString &serverType,
               const std::optional<QString> &command, const QStringList &args, const QSet<QString> &envKeys,
               const QList<MCPCatalog::Entry> &catalogue) {
    if (serverType != QLatin1String("stdio")) return true;
    // An unknown id yields an empty string, which cannot equal a fingerprint of 64 hex digits, so
    // a missing record falls through to the catalogue.
    if (record(defaults).value(serverId).toString() == fingerprint(command, args)) return true;
    return MCPCatalog::pinnedEntry(command, args, envKeys, catalogue).has_value();
}

bool isTrusted(const platform::Defaults &defaults, const store::MCPServerConfig &config,
               const platform::MCPSecretStore &secrets, const QList<MCPCatalog::Entry> &catalogue) {
    return isTrusted(defaults, config.id(), config.serverType(), config.command(), config.args(),
                     envKeysOf(config, secrets), catalogue);
}

// Approves the command line as it is at this moment and replaces an earlier approval for the same
// id.
void trust(platform::Defaults &defaults, const store::MCPServerConfig &config) {
    if (config.serverType() != QLatin1String("stdio")) return;
    QVariantMap map = record(defaults);
    map.insert(config.id(), fingerprint(config.command(), config.args()));
    defaults.setValue(QLatin1String(defaultsKey), map);
}

void forget(platform::Defaults &defaults, const QString &serverId) {
    QVariantMap map = record(defaults);
    map.remove(serverId);
    defaults.setValue(QLatin1String(defaultsKey), map);
}

QString shellQuoted(const QString &word) {
    // Anchored at the very end: a plain `$` would also match before a trailing newline.
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_@%+=:,./-]+")));
    // The pattern needs at least one character, so an empty argument is not plain and shows as ''
    // instead of vanishing from the line.
    if (plain.match(word).hasMatch()) return word;
    QString escaped = word;
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    escaped.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString commandLine(const store::MCPServerConfig &config) {
    QStringList words;
    if (const auto command = config.command(); command && !command->isEmpty()) words.append(shellQuoted(*command));
    for (const QString &arg : config.args()) words.append(shellQuoted(arg));
    return words.join(QLatin1Char(' '));
}

}  // namespace pellix::mcp::MCPLocalTrust
