/*
 * Edits one MCP server: the record goes to the store first and its name and value pairs to the
 * keychain second, and a refusal by the keychain undoes the record. For an existing server the
 * constructor queues a keychain read, and showPairs() turns the answer into editable text. save()
 * parses that text, drops the pairs the policies refuse, stores the record and hands the rest to
 * writePairs(), which reports back through a callback once the lane has answered.
 * approveAndClose() ends each successful save, after both stores have accepted.
 */
#include "Pellix_Mac/settings/mcpservereditorviewmodel.h"

#include "platform/keychainlane.h"
#include "async/taskhandle.h"
#include "mcp/mcplocaltrust.h"
#include "platform/mcpsecretstore.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace pellix::settings {

namespace {

bool isLineBreak(QChar c) {
    const ushort u = c.unicode();
    // CR LF counts as two breaks; the empty line between them yields no pair.
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// White space other than line breaks: the tab and the space separators.
bool isInlineSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// A text of nothing but spaces leaves both ends at the same place and gives an empty string.
QString trimInline(const QString &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isInlineSpace(s[b])) ++b;
    while (e > b && isInlineSpace(s[e - 1])) --e;
    return s.mid(b, e - b);
}

// Lets a blank address or command be stored as no value rather than as an empty string.
std::optional<QString> trimmedOrNone(const QString &s) {
    const QString t = s.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

}  // namespace

// Cuts each line at its first equals sign that follows other text: “A=b=c” gives A the value
// “b=c”, and “=A=b” gives A the value “b”. “A” and “A=” give no pair. When a name occurs twice the
// later line wins, since insert() replaces.
QHash<QString, QString> parseEnvString(const QString &text) {
    QHash<QString, QString> out;
    QString line;
    auto take = [&] {
        // Skip leading "=": empty pieces do not count as a cut.
        qsizetype start = 0;
        while (start < line.size() && line[start] == QLatin1Char('=')) ++start;
        // Searching from start keeps the skipped signs from counting as the cut; a line made only
        // of equals signs finds none and is dropped.
        const qsizetype cut = line.indexOf(QLatin1Char('='), start);
        if (cut < 0 || cut + 1 >= line.size()) return;  // one piece only
        const QString name = trimInline(line.mid(start, cut - start));
        if (name.isEmpty()) return;
        out.insert(name, trimInline(line.mid(cut + 1)));
    };
    for (QChar c : text) {
        if (isLineBreak(c)) {
            take();
            line.clear();
        } else {
            line.append(c);
        }
    }
    // The last line has no break after it, so it is taken here.
    take();
    return out;
}

// Runs of spaces count as one, and quotes do not group: a quoted “a b” becomes two arguments, each
// with one quote mark.
QStringList splitArguments(const QString &text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Sorts pairs by what they will be used for: environment variables for a stdio server, request
// headers for any other type. Names that fail are appended to refused, which is not cleared here,
// so a caller passes an empty list or clears its own first.
QHash<QString, QString> admittedPairs(const QHash<QString, QString> &pairs, const QString &serverType,
                                      QStringList *refused) {
    QHash<QString, QString> out;
    const bool local = serverType == QLatin1String("stdio");
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        bool ok;
        if (local) {
            // A process receives its environment as NUL-terminated NAME=value strings, so neither
            // an equals sign in the name nor a NUL in either part can be represented.
            ok = !it.key().contains(QLatin1Char('=')) && !it.key().contains(QChar(0)) &&
                 !it.value().contains(QChar(0)) && !store::MCPStdioEnvPolicy::isBlocked(it.key());
        } else {
            ok = store::MCPHeaderPolicy::isValidName(it.key()) && store::MCPHeaderPolicy::isValidValue(it.value());
        }
        if (ok) out.insert(it.key(), it.value());
        else if (refused) refused->append(it.key());
    }
    // QHash has no fixed order; sorting keeps the list of refused names the same from one check to
    // the next.
    if (refused) std::sort(refused->begin(), refused->end());
    return out;
}

bool deleteMCPServer(store::ModelContext &context, const std::shared_ptr<store::MCPServerConfig> &server,
                     std::shared_ptr<const platform::MCPSecretStore> secrets) {
    // The record goes first and the secrets follow only once the store has accepted the removal.
    // If the save fails the record is inserted again and still has its secrets.
    context.remove(server);
    if (!context.save()) {
        context.insert(server);
        return false;
    }
    // Nobody waits for this, so true means that the record is gone, not that the keychain has
    // answered. The id is copied because the job can run after this call has returned.
    platform::onKeychainLaneDetached<const platform::MCPSecretStore>(
        std::move(secrets), [id = server->id()](const platform::MCPSecretStore &s) { s.remove(id); });
    return true;
}

MCPServerEditorViewModel::MCPServerEditorViewModel(MCPServerEditorServices services,
                                                   std::shared_ptr<store::MCPServerConfig> serverToEdit,
                                                   QObject *parent)
    : EditorSheet(parent), m_services(std::move(services)), m_edit(std::move(serverToEdit)) {
    // A new server has no stored pairs, so no keychain read starts and the fields keep their
    // defaults.
    if (!m_edit) return;
    m_name = m_edit->name();
    m_serverType = m_edit->serverType();
    m_sseURL = m_edit->sseURL().value_or(QString());
    m_command = m_edit->command().value_or(QString());
    // The counterpart of splitArguments(): a list of “-y” and “pkg” is shown as “-y pkg” and
    // splits back into the same two.
    m_arguments = m_edit->args().join(QLatin1Char(' '));
    m_isEnabled = m_edit->isEnabled();
    m_loadingSecrets = true;
    QPointer<MCPServerEditorViewModel> self(this);
    // The lane gets only the id and the keychain; the record itself is used in this object's
    // thread.
    const QString id = m_edit->id();
    async::spawnOnMain([self, keychain = m_services.secrets->keychain(), id](std::stop_token) -> QCoro::Task<void> {
        auto reading = platform::onKeychainLane<std::optional<QString>>(
            keychain, [id](platform::SecretStorage &k) { return k.getKey(id); });
        const std::optional<QString> stored = co_await std::move(reading);
        if (self) self->showPairs(stored);
    });
}

namespace {

// Answers from a map of items already read. resolvedEnv() wants a secret store, and this lets it
// run without another keychain call on the UI thread. It is for reading only: saves report failure
// and deletes do nothing.
class ReadAlready final : public platform::SecretStorage {
public:
    explicit ReadAlready(QHash<QString, std::optional<QString>> items) : m_items(std::move(items)) {}
    // An account that is not in the map gives nullopt, just like one stored in the map without a
    // value.
    std::optional<QString> getKey(const QString &account) override { return m_items.value(account); }
    bool saveKey(const QString &, const QString &) override { return false; }
    void deleteKey(const QString &) override {}

private:
    QHash<QString, std::optional<QString>> m_items;
};

}  // namespace

std::shared_ptr<const platform::MCPSecretStore> answeredSecrets(QHash<QString, std::optional<QString>> items) {
    return std::make_shared<platform::MCPSecretStore>(std::make_shared<ReadAlready>(std::move(items)));
}

void MCPServerEditorViewModel::showPairs(const std::optional<QString> &stored) {
    const auto pairs = m_edit->resolvedEnv(*answeredSecrets({{m_edit->id(), stored}}));
    QStringList names = pairs.keys();
    // Sorted so that the same pairs give the same text each time the sheet opens.
    std::sort(names.begin(), names.end());
    QStringList lines;
    for (const auto &n : names) lines.append(n + QLatin1Char('=') + pairs.value(n));
    m_env = lines.join(QLatin1Char('\n'));
    // Cleared only once m_env is filled; checkPairs() then emits changed(), so the text and the
    // end of loading are announced together.
    m_loadingSecrets = false;
    checkPairs();
}

QString MCPServerEditorViewModel::title() const {
    return m_edit ? QStringLiteral("Edit MCP Server") : QStringLiteral("Add MCP Server");
}

bool MCPServerEditorViewModel::canSave() const {
    // Not before the stored pairs are shown: saving the empty field would delete them.
    if (isKeychainBusy() || m_name.trimmed().isEmpty()) return false;
    // For this kind save() leaves the transport fields and the pairs alone, so a name is all it
    // needs.
    if (m_edit && m_edit->isNativeWebSearch()) return true;
    if ((m_serverType == QLatin1String("sse") || m_serverType == QLatin1String("http")) && m_sseURL.trimmed().isEmpty())
        return false;
    if (m_serverType == QLatin1String("stdio") && m_command.trimmed().isEmpty()) return false;
    return true;
}

QString MCPServerEditorViewModel::pairsLabel() const {
    return m_serverType == QLatin1String("stdio")
               ? QStringLiteral("Environment Variables (KEY=VALUE per line)")
               : QStringLiteral("Request Headers (Name=Value per line, e.g. Authorization=Bearer …)");
}

// Taken before an edit is applied, so that apply() can put the old values back. The pairs are not
// part of it; writePairs() restores those itself.
MCPServerEditorViewModel::Fields MCPServerEditorViewModel::fieldsOf(const store::MCPServerConfig &s) {
    return {s.name(), s.serverType(), s.sseURL(), s.command(), s.args(), s.isEnabled()};
}

void MCPServerEditorViewModel::apply(store::MCPServerConfig &s, const Fields &f, bool transport) {
    s.setName(f.name);
    // With transport false the type, address, command and arguments stay as they are. An undo must
    // pass the same flag as the change it reverses.
    if (transport) {
        s.setServerType(f.serverType);
        s.setSseURL(f.sseURL);
        s.setCommand(f.command);
        s.setArgs(f.args);
    }
    s.setIsEnabled(f.isEnabled);
}

void MCPServerEditorViewModel::checkPairs() {
    // The parse is run just for the refused names. They depend on the server type as well as the
    // text, since the type decides which policy applies.
    m_refused.clear();
    (void)admittedPairs(parseEnvString(m_env), m_serverType, &m_refused);
    Q_EMIT changed();
}


std::expected<void, store::StoreError> MCPServerEditorViewModel::saveStore() {
    return m_services.saveStore ? m_services.saveStore() : m_services.context->save();
}

bool MCPServerEditorViewModel::exists(const QString &id) {
    auto all = m_services.context->fetch(store::FetchDescriptor<store::MCPServerConfig>{});
    if (!all) return true;  // cannot tell: let the save report it
    return std::any_of(all->begin(), all->end(), [&](const auto &s) { return s->id() == id; });
}

// True means that the save was accepted or the sheet closed, not that the secrets are stored: a
// keychain refusal arrives later and shows as errorText.
bool MCPServerEditorViewModel::save() {
    if (!canSave()) return false;
    QStringList refused;
    const auto pairs = admittedPairs(parseEnvString(m_env), m_serverType, &refused);
    // Refused pairs do not stop the save; the others are written and these names are kept.
    m_refused = refused;
    const Fields typed{m_name.trimmed(), m_serverType, trimmedOrNone(m_sseURL), trimmedOrNone(m_command),
                       splitArguments(m_arguments), m_isEnabled};

    if (m_edit) {
        // The server was deleted while the sheet was open, so the sheet closes without writing and
        // the record does not come back.
        if (!exists(m_edit->id())) {
            Q_EMIT dismissed();
            return true;
        }
        const bool transport = !m_edit->isNativeWebSearch();
        const Fields before = fieldsOf(*m_edit);
        apply(*m_edit, typed, transport);
        if (auto written = saveStore(); !written) {
            // Only the object in memory needs undoing here, as the store did not accept the
            // change.
            apply(*m_edit, before, transport);
            qInfo().noquote() << "Failed to save MCPServerConfig:" << written.error().message();
            return fail(written.error().message());
        }
        if (!transport) {
            approveAndClose(*m_edit);
            return true;
        }
        // The callback may use this directly because writePairs() calls it only after checking
        // that the sheet still exists.
        writePairs(m_edit->id(), pairs, [this, before](bool accepted) {
            if (!accepted) {
                // Put the record back as it was; the lane put its earlier pairs back.
                apply(*m_edit, before, true);
                (void)saveStore();
                fail(QStringLiteral("The keychain did not accept the server's secrets. Nothing was changed."));
                return;
            }
            // Comes after the keychain has accepted the pairs, so a refusal leaves the record's
            // legacy env untouched.
            m_edit->forgetLegacyEnv();
            approveAndClose(*m_edit);
        });
        return true;
    }

    if (!m_added) {
        m_added = store::MCPServerConfig::make(typed.name, typed.serverType, typed.command, typed.args, typed.sseURL);
        m_services.context->insert(m_added);
    }
    // Needed even right after make(), which is not given the enabled switch, and on a retry it
    // carries over whatever was typed since.
    apply(*m_added, typed, true);
    if (auto written = saveStore(); !written) {
        // The record stays inserted and pending: the next Save updates it.
        qInfo().noquote() << "Failed to save MCPServerConfig:" << written.error().message();
        return fail(written.error().message());
    }
    writePairs(m_added->id(), pairs, [this](bool accepted) {
        if (!accepted) {
            m_services.context->remove(m_added);
            (void)saveStore();
            // The removed record must not be reused: with m_added empty the next Save makes and
            // inserts a new one.
            m_added.reset();
            fail(QStringLiteral("The keychain did not accept the server's secrets. The server was not added."));
            return;
        }
        m_added->forgetLegacyEnv();
        approveAndClose(*m_added);
    });
    return true;
}

void MCPServerEditorViewModel::writePairs(const QString &serverId, QHash<QString, QString> pairs,
                                          std::function<void(bool)> then) {
    // Raised before the task starts and lowered before the callback runs, so the callback can
    // close the sheet or show an error with the busy state already over.
    m_savingSecrets = true;
    Q_EMIT changed();
    QPointer<MCPServerEditorViewModel> self(this);
    async::spawnOnMain([self, secrets = m_services.secrets, serverId, pairs = std::move(pairs),
                        then = std::move(then)](std::stop_token) -> QCoro::Task<void> {
        auto writing = platform::onKeychainLane<bool>(secrets, [serverId, pairs](const platform::MCPSecretStore &s) {
            // The earlier pairs are read in the same job as the write, so they are at hand if it
            // is refused. When nothing could be loaded there is nothing to put back.
            const auto earlier = s.load(serverId);
            if (s.save(pairs, serverId)) return true;
            if (earlier) (void)s.save(*earlier, serverId);
            return false;
        });
        const bool accepted = co_await std::move(writing);
        if (!self) co_return;
        self->m_savingSecrets = false;
        Q_EMIT self->changed();
        then(accepted);
    });
}

void MCPServerEditorViewModel::approveAndClose(store::MCPServerConfig &server) {
    // Trust is recorded only here, after the record and, where they are written, the pairs have
    // been accepted; a failed save never reaches it.
    if (m_services.defaults) mcp::MCPLocalTrust::trust(*m_services.defaults, server);
    if (m_services.recordTyped) m_services.recordTyped(server.id(), server.sseURL());
    // Only an edited server is invalidated; for one just added m_edit is null.
    if (m_edit && m_services.invalidate) m_services.invalidate(server.id());
    saved();
}

}  // namespace pellix::settings
