/*
 * Feeds the strip over the composer from three sources: the enabled http servers in the store, the
 * prompts and resources m_model loads from them, and the text typed in the chat. reloadServers
 * decides which servers count and starts a load when their list changes; the view then reads rows
 * that are rebuilt on each call. choosePrompt starts a prompt at once or opens the argument sheet
 * first, and both ways end in startPrompt. Each coroutine checks a QPointer after its wait before
 * it touches the model again. A failed prompt or resource ends as m_model's error text.
 */
#include "mcpviews/mcpchatextrasbarmodel.h"

#include "async/exceptions.h"
#include "mcpviews/errortext.h"
#include "async/taskhandle.h"
#include "chat/chatviewmodel.h"
#include "mcpviews/runningcount.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "store/predicate.h"

#include <QVariantMap>

namespace pellix::mcpviews {

using mcpconnectors::MCPChatExtrasModel;

namespace {
using Running = RunningCount<MCPChatExtrasBarModel>;

// Joins the two parts of a menu line, so "/sum" from a server called Notes reads "/sum · Notes".
QString serverLine(const QString &title, const QString &serverName) { return title + QStringLiteral(" · ") + serverName; }
}  // namespace

// The chat and the context may each be null here; the connections that need them are then left
// out.
MCPChatExtrasBarModel::MCPChatExtrasBarModel(std::shared_ptr<chat::ChatViewModel> chat, store::ModelContext *context,
                                             MCPChatExtrasModel::ConnectionLookup lookup, QObject *parent)
    : QObject(parent), m_chat(std::move(chat)), m_context(context), m_model(std::move(lookup)) {
    // These signals share one signature, which lets a single list hold their member pointers. Each
    // is passed on as changed, so the view reads its properties again whatever moved inside
    // m_model.
    for (auto signal : {&MCPChatExtrasModel::promptsChanged, &MCPChatExtrasModel::resourcesChanged,
                        &MCPChatExtrasModel::isLoadingChanged, &MCPChatExtrasModel::errorChanged})
        connect(&m_model, signal, this, &MCPChatExtrasBarModel::changed);
    // The typed text drives the suggestions and the no-match line, and the attached resources
    // drive the chips, so both must raise changed.
    if (m_chat) {
        connect(m_chat.get(), &chat::ChatViewModel::inputTextChanged, this, &MCPChatExtrasBarModel::changed);
        connect(m_chat.get(), &chat::ChatViewModel::attachedMCPResourcesChanged, this, &MCPChatExtrasBarModel::changed);
    }
    if (m_context) {
        connect(m_context, &store::ModelContext::didSave, this, &MCPChatExtrasBarModel::reloadServers);
        connect(m_context, &store::ModelContext::didMergeChanges, this, &MCPChatExtrasBarModel::reloadServers);
    }
    // Comes last so that a load started here already has its signals connected.
    reloadServers();
}

QString MCPChatExtrasBarModel::inputText() const { return m_chat ? m_chat->inputText() : QString(); }

// Collects the ids of the live, enabled http servers in name order. With no context or no fetch
// result the list stays empty, which hides the strip.
void MCPChatExtrasBarModel::reloadServers() {
    QStringList ids;
    if (m_context) {
        store::FetchSpec spec;
        spec.sortBy = {store::SortDescriptor{QStringLiteral("name")}};
        auto rows = m_context->fetch(store::MCPServerConfig::description(), spec);
        if (rows)
            for (const auto &row : *rows) {
                // A record deleted in this context can still be among the fetched rows, and its
                // server must not be asked.
                if (row->isDeleted()) continue;
                const auto server = std::static_pointer_cast<store::MCPServerConfig>(row);
                if (server->isEnabled() && server->serverType() == QLatin1String("http")) ids << server->id();
            }
    }
    // An unchanged list ends here, so a save that concerns other records starts no load. Order
    // counts in the comparison: a rename that moves a server in the sort is a change.
    if (ids == m_remoteIds) return;
    m_remoteIds = ids;
    Q_EMIT changed();
    // Counted from now: until the task starts the menu already says it is loading.
    ++m_loads;
    // The closure holds this object without using it in the body, which ties it to the life of the
    // task; m_running is the number isIdle reads.
    auto running = std::make_shared<Running>(this, &m_running);
    async::spawnOnMain([self = QPointer(this), running](std::stop_token) -> QCoro::Task<void> {
        // The model may be gone by the time the task starts, so it is checked before any member is
        // called.
        if (!self) co_return;
        auto loads = self->loading(false);
        co_await std::move(loads);
    });
}

// Takes back the one step that its caller added to m_loads, so whoever calls this must raise the
// counter first.
QCoro::Task<void> MCPChatExtrasBarModel::loading(bool force) {
    QPointer<MCPChatExtrasBarModel> self(this);
    auto loads = m_model.load(m_remoteIds, m_context, force);
    co_await std::move(loads);
    // After the wait "this" may be a dead object; from here on members are reached through self
    // alone.
    if (!self) co_return;
    --self->m_loads;
    Q_EMIT self->changed();
}

// Loads with force set, even though the server list is the same, and reads the list as it stands
// when the task starts.
void MCPChatExtrasBarModel::refresh() {
    ++m_loads;
    auto running = std::make_shared<Running>(this, &m_running);
    async::spawnOnMain([self = QPointer(this), running](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto loads = self->loading(true);
        co_await std::move(loads);
    });
}

QString MCPChatExtrasBarModel::error() const {
    const auto &e = m_model.error();
    return e ? *e : QString();
}

// Raises no signal itself: errorChanged of m_model is connected to changed and brings the news to
// the view.
void MCPChatExtrasBarModel::dismissError() { m_model.setError(std::nullopt); }

// Typing "/Sum my notes" gives "/sum", and a lone "/" gives "/". Text that is empty or starts with
// a space gives nothing, since the slash must be the very first character.
std::optional<QString> MCPChatExtrasBarModel::slashQuery(const QString &typed) {
    if (!typed.startsWith(u'/') || typed.contains(u'\n')) return std::nullopt;
    qsizetype end = 0;
    while (end < typed.size() && !typed[end].isSpace()) ++end;
    return typed.left(end).toLower();
}

// Only the command word is compared, so the suggestions stay while arguments are typed behind it.
// A lone "/" is the start of any slash command and matches them all.
QList<MCPChatExtrasModel::PromptEntry> MCPChatExtrasBarModel::matches() const {
    QList<MCPChatExtrasModel::PromptEntry> found;
    const auto query = slashQuery(inputText());
    if (!query) return found;
    for (const auto &p : m_model.prompts())
        if (p.prompt.slashCommand().startsWith(*query)) found << p;
    return found;
}

QVariantList MCPChatExtrasBarModel::suggestions() const {
    QVariantList rows;
    // The cut is made on the finished matches: with eight of them the first five become rows, in
    // the order m_model lists them.
    for (const auto &p : matches().mid(0, maxSuggestions)) {
        const QString title = p.prompt.displayName();
        QString subtitle = p.serverName;
        if (p.prompt.description) subtitle += QStringLiteral(" · ") + *p.prompt.description;
        rows.append(QVariantMap{{"id", p.id()},
                                {"headline", p.prompt.slashCommand() + QStringLiteral("  ") + title},
                                {"subtitle", subtitle},
                                {"accessibleName", title + QStringLiteral(", prompt from ") + p.serverName}});
    }
    return rows;
}

QString MCPChatExtrasBarModel::noMatchText() const {
    const auto query = slashQuery(inputText());
    // Silent for a lone "/", whose length is 1, and while no prompts are loaded, because a missing
    // match would then say nothing about what was typed.
    if (!query || query->size() < 2 || m_model.prompts().isEmpty() || !matches().isEmpty()) return {};
    return QStringLiteral("No connected prompt starts with ") + *query;
}

QVariantList MCPChatExtrasBarModel::chips() const {
    QVariantList rows;
    if (!m_chat) return rows;
    // The id leaves as text without braces and comes back through removeChip, which parses it into
    // the same QUuid.
    for (const auto &r : m_chat->attachedMCPResources())
        rows.append(QVariantMap{{"id", r.id.toString(QUuid::WithoutBraces)},
                                {"name", r.name},
                                {"removeLabel", QStringLiteral("Remove ") + r.name}});
    return rows;
}

QString MCPChatExtrasBarModel::menuEmptyText() const {
    if (!m_model.prompts().isEmpty() || !m_model.resources().isEmpty()) return {};
    // m_loads covers the gap between asking for a load and the moment its task reaches m_model;
    // without it the menu would briefly claim that nothing is offered.
    return m_model.isLoading() || m_loads > 0 ? QStringLiteral("Loading…") : QStringLiteral("Nothing offered by your connected servers");
}

QVariantList MCPChatExtrasBarModel::menuPrompts() const {
    QVariantList rows;
    for (const auto &p : m_model.prompts())
        rows.append(QVariantMap{{"id", p.id()}, {"title", serverLine(p.prompt.slashCommand(), p.serverName)}});
    return rows;
}

QVariantList MCPChatExtrasBarModel::menuResources() const {
    QVariantList rows;
    // Only the rows are limited to the first 40; attachResource looks an id up in the full list.
    for (const auto &r : m_model.resources().mid(0, maxMenuResources))
        rows.append(QVariantMap{{"id", r.id()}, {"title", serverLine(r.resource.displayName(), r.serverName)}});
    return rows;
}

QString MCPChatExtrasBarModel::argumentsTitle() const {
    return m_argumentPrompt ? m_argumentPrompt->entry.prompt.displayName() : QString();
}

// Rows follow the prompt's own argument order. An argument without a value yet shows as empty
// text, because QHash::value gives an empty string for an unknown key.
QVariantList MCPChatExtrasBarModel::arguments() const {
    QVariantList rows;
    if (!m_argumentPrompt) return rows;
    for (const auto &a : m_argumentPrompt->entry.prompt.arguments)
        rows.append(QVariantMap{{"name", a.name},
                                {"label", a.required ? a.name + QStringLiteral(" (required)") : a.name},
                                {"description", a.description.value_or(QString())},
                                {"value", m_argumentValues.value(a.name)}});
    return rows;
}

bool MCPChatExtrasBarModel::insertEnabled() const {
    if (!m_argumentPrompt) return false;
    // A missing value and an empty one count alike, and optional arguments never hold the button
    // back. A value made of spaces counts as filled.
    for (const auto &a : m_argumentPrompt->entry.prompt.arguments)
        if (a.required && m_argumentValues.value(a.name).isEmpty()) return false;
    return true;
}

// Arguments typed behind the command are parsed first. If they fill every required argument the
// prompt starts at once; the first required one without a value opens the sheet instead, with the
// parsed values already in it.
void MCPChatExtrasBarModel::choosePrompt(const QString &entryId) {
    const auto &prompts = m_model.prompts();
    const auto found = std::find_if(prompts.begin(), prompts.end(), [&](const auto &p) { return p.id() == entryId; });
    // The list may have been reloaded since the view drew its row, so an unknown id is ignored.
    if (found == prompts.end()) return;
    const QString typed = inputText();
    QHash<QString, QString> values = remotemcp::MCPRemoteCatalogue::parseArguments(typed, found->prompt);
    // Copies the entry, since found points into a list that a later load may replace. The text is
    // kept to tell later whether the user went on typing.
    Pending pending{*found, typed};
    for (const auto &a : found->prompt.arguments)
        if (a.required && values.value(a.name).isEmpty()) {
            m_argumentValues = values;
            m_argumentPrompt = std::move(pending);
            Q_EMIT changed();
            return;
        }
    startPrompt(std::move(pending), std::move(values));
}

void MCPChatExtrasBarModel::setArgumentValue(const QString &name, const QString &value) {
    // An equal value raises nothing, which stops a field bound both ways from answering its own
    // update.
    if (!m_argumentPrompt || m_argumentValues.value(name) == value) return;
    m_argumentValues.insert(name, value);
    Q_EMIT changed();
}

void MCPChatExtrasBarModel::cancelArguments() {
    if (!m_argumentPrompt) return;
    // The values stay behind but are not read without a prompt, and the next sheet replaces them.
    m_argumentPrompt.reset();
    Q_EMIT changed();
}

void MCPChatExtrasBarModel::insertArguments() {
    if (!m_argumentPrompt || !insertEnabled()) return;
    // Copied before the reset, which destroys the stored one. Its typedWhenChosen still dates from
    // the choice, so an edit made while the sheet was open also counts as a change.
    Pending pending = *m_argumentPrompt;
    m_argumentPrompt.reset();
    QHash<QString, QString> values;
    // Optional arguments left blank are dropped rather than sent as empty strings.
    for (auto it = m_argumentValues.cbegin(); it != m_argumentValues.cend(); ++it)
        if (!it.value().isEmpty()) values.insert(it.key(), it.value());
    Q_EMIT changed();
    startPrompt(std::move(pending), std::move(values));
}

void MCPChatExtrasBarModel::startPrompt(Pending pending, QHash<QString, QString> values) {
    auto running = std::make_shared<Running>(this, &m_running);
    async::spawnOnMain([self = QPointer(this), running, pending = std::move(pending),
                        values = std::move(values)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto asking = self->running(pending, values);
        co_await std::move(asking);
    });
}

// Takes its parameters by value, so they live in the coroutine's frame across the wait, whatever
// becomes of the caller's copies.
QCoro::Task<void> MCPChatExtrasBarModel::running(Pending pending, QHash<QString, QString> values) {
    QPointer<MCPChatExtrasBarModel> self(this);
    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        auto asking = m_model.prompt(pending.entry, std::move(values), m_context);
        const remotemcp::MCPPromptResult result = co_await std::move(asking);
        text = result.combinedText();
    } catch (...) {
        // The exception is only kept here, so that the check for a live model below comes before
        // either outcome is used.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        self->m_model.setError(errorText(failure));
        co_return;
    }
    // Typing meanwhile wins: the prompt must not overwrite what the user changed.
    if (!self->m_chat || self->m_chat->inputText() != pending.typedWhenChosen) {
        self->m_model.setError(lateMessage);
        co_return;
    }
    // Replaces the whole composer text, typed command and arguments included. text is set here, as
    // the failed case has already returned.
    self->m_chat->setInputText(*text);
}

void MCPChatExtrasBarModel::attachResource(const QString &entryId) {
    const auto &resources = m_model.resources();
    const auto found = std::find_if(resources.begin(), resources.end(), [&](const auto &r) { return r.id() == entryId; });
    if (found == resources.end()) return;
    auto running = std::make_shared<Running>(this, &m_running);
    // The entry is copied into the task because resources() may be reloaded before the task runs.
    async::spawnOnMain([self = QPointer(this), running, entry = *found](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto reading = self->attaching(entry);
        co_await std::move(reading);
    });
}

QCoro::Task<void> MCPChatExtrasBarModel::attaching(MCPChatExtrasModel::ResourceEntry entry) {
    QPointer<MCPChatExtrasBarModel> self(this);
    std::optional<remotemcp::AttachedMCPResource> attached;
    std::exception_ptr failure;
    try {
        auto reading = m_model.attach(entry, m_context);
        attached = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        self->m_model.setError(errorText(failure));
        co_return;
    }
    // No failure but no value either: the item was read and has no text to attach.
    if (!attached) {
        self->m_model.setError(notTextMessage);
        co_return;
    }
    // The values go in by position, so this list must keep the order of the fields in the chat's
    // own type.
    if (self->m_chat)
        self->m_chat->appendAttachedMCPResource(chat::AttachedMCPResource{attached->serverName, attached->name, attached->text,
                                                                          attached->id, attached->serverId, attached->uri});
}

void MCPChatExtrasBarModel::removeChip(const QString &attachmentId) {
    if (m_chat) m_chat->removeAttachedMCPResource(QUuid::fromString(attachmentId));
}

}  // namespace pellix::mcpviews
