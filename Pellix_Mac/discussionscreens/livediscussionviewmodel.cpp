/*
 * Backs the screen of a group discussion: it turns the thread's stored messages into list rows,
 * exposes the orchestrator's state as short text keys and flags, and passes the user's controls on
 * to it. Orchestrator signals and a poll timer lead to reloadMessages, which snapshots and sorts
 * the thread and hands the rows to the list model, and that announces just the part that differs.
 * A reply still being generated is no row; it is read live from the orchestrator. appeared and
 * disappeared bracket the time on screen: they start and stop the poll, restore and store the read
 * position, and resume and pause the discussion.
 */
#include "Pellix_Mac/discussionscreens/livediscussionviewmodel.h"

#include "chatviews/chatmarkdownblockcache.h"
#include "chatviews/chatmarkdownmessage.h"
#include "design/pelhexset.h"
#include "discussion/discussionplaybook.h"
#include "discussion/groupchatorchestrator.h"
#include "store/chatthread.h"
#include "text/textutil.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace pellix::discussionscreens {

using store::DiscussionState;

namespace {

// Matched exactly, including case, against the agent name stored with a message, so changing it
// would take the persona look from messages already saved.
const QString orchestratorName = QStringLiteral("Orchestrator");

}  // namespace

// Copies the fields into a plain value, so setRows can compare the old rows with the new ones even
// if a stored message has changed since.
GroupMessageSnapshot GroupMessageSnapshot::of(const store::ChatMessage &m) {
    return {m.id(), m.role(), m.content(), m.createdAt(), m.providerType(), m.providerModel(), m.agentName()};
}

// Takes the list by value, so sorting leaves the thread's own order alone. The sort is stable: two
// messages with the same time keep their stored order, and the rows do not swap places between
// reloads.
QList<GroupMessageSnapshot> snapshotsInTimeOrder(store::MessageList messages) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    QList<GroupMessageSnapshot> rows;
    rows.reserve(messages.size());
    for (const auto &m : messages) rows.append(GroupMessageSnapshot::of(*m));
    return rows;
}

// The order of the tests decides. A user message is "user" whatever its provider; an
// "orchestrator" message is a "note" only while it has no agent name, and with one it is laid out
// as "agent" like any other speaker.
QString rowLayout(const GroupMessageSnapshot &m) {
    if (m.role == store::MessageRole::user) return QStringLiteral("user");
    if (m.providerType == QStringLiteral("orchestrator") && !m.agentName) return QStringLiteral("note");
    return QStringLiteral("agent");
}

// Looks the speaker up by name among the profiles, and the first match wins. A profile named
// "Orchestrator" therefore supplies its own avatar and colour, while isOrchestratorPersona is
// still set.
SpeakerLook speakerLook(const std::optional<QString> &agentName, const QList<std::shared_ptr<store::AgentProfile>> &agents) {
    SpeakerLook look;
    look.isOrchestratorPersona = agentName == orchestratorName;
    if (agentName)
        for (const auto &a : agents)
            if (a->name() == *agentName) {
                look.hasProfile = true;
                look.avatarSystemImage = a->avatarSystemImage();
                look.themeColorHex = a->themeColorHex();
                look.characterId = a->characterId().value_or(QString());
                look.speakerColor = design::colorFromHex(a->themeColorHex());
                return look;
            }
    // No profile matched, or the message has no agent name. themeColorHex and characterId keep
    // their defaults here, so speakerColor is the value that is filled in on both paths.
    look.avatarSystemImage = look.isOrchestratorPersona ? QStringLiteral("brain") : QStringLiteral("person.crop.circle.fill");
    look.speakerColor = QColor(0xAF, 0x52, 0xDE);
    return look;
}

// ---- GroupMessageListModel

QVariant GroupMessageListModel::data(const QModelIndex &index, int role) const {
    // The list is flat, so an index with a parent is refused along with one out of range; both
    // yield an empty value instead of reading past m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &m = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case contentRole: return m.content;
    case messageIdRole: return m.id;
    case layoutRole: return rowLayout(m);
    case agentNameRole: return m.agentName.value_or(QString());
    case providerModelRole: return m.providerModel.value_or(QString());
    // The empty check keeps a row without an id from counting as the match while no search is
    // active.
    case currentMatchRole: return !m_currentMatch.isEmpty() && m.id == m_currentMatch;
    default: break;
    }
    // Reached just for the roles that depend on the speaker, so the plain ones above skip the
    // search through the agents. The look is worked out on request and not kept in the row, which
    // is why setAgents has only to announce a change.
    const auto look = speakerLook(m.agentName, m_agents);
    switch (role) {
    case hasProfileRole: return look.hasProfile;
    case personaRole: return look.isOrchestratorPersona;
    case avatarRole: return look.avatarSystemImage;
    case colorRole: return look.themeColorHex;
    case characterRole: return look.characterId;
    case speakerColorRole: return look.speakerColor;
    default: return {};
    }
}

// These strings are the names QML delegates bind to; renaming one breaks the binding without a
// compile error. The look names match the keys of streamingLook.
QHash<int, QByteArray> GroupMessageListModel::roleNames() const {
    return {{messageIdRole, "messageId"},   {layoutRole, "layout"},     {contentRole, "content"},
            {agentNameRole, "agentName"},   {providerModelRole, "providerModel"}, {hasProfileRole, "hasProfile"},
            {personaRole, "isOrchestratorPersona"}, {avatarRole, "avatarSystemImage"}, {colorRole, "themeColorHex"},
            {characterRole, "characterId"}, {currentMatchRole, "isCurrentMatch"}, {speakerColorRole, "speakerColor"}};
}

// Finds the leading rows that are equal and touches only what follows, so the view keeps its
// delegates and scroll position for the rest. From a, b, c to a, b, c, d, common is 3 and one
// insert of row 3 is announced.
void GroupMessageListModel::setRows(QList<GroupMessageSnapshot> rows) {
    if (rows == m_rows) return;
    qsizetype common = 0;
    const qsizetype shorter = std::min(rows.size(), m_rows.size());
    while (common < shorter && rows[common] == m_rows[common]) ++common;
    // Only the tail differs: a live discussion grows at its end.
    if (common < m_rows.size() && rows.size() == m_rows.size()) {
        // Same length and same ids from the first difference on means that rows changed in place,
        // for example their text. Announcing changed data keeps the delegates, where remove and
        // insert would rebuild them.
        bool sameIds = true;
        for (qsizetype i = common; i < rows.size() && sameIds; ++i) sameIds = rows[i].id == m_rows[i].id;
        if (sameIds) {
            m_rows = std::move(rows);
            Q_EMIT dataChanged(index(int(common)), index(int(m_rows.size()) - 1));
            return;
        }
    }
    // Removing comes first: afterwards m_rows is exactly the common prefix, so the new rows can be
    // appended and their positions match the announced range. Each change must stay between its
    // begin and end call, or the view loses track of the rows.
    if (common < m_rows.size()) {
        beginRemoveRows({}, int(common), int(m_rows.size()) - 1);
        m_rows.erase(m_rows.begin() + common, m_rows.end());
        endRemoveRows();
    }
    if (common < rows.size()) {
        beginInsertRows({}, int(common), int(rows.size()) - 1);
        for (qsizetype i = common; i < rows.size(); ++i) m_rows.append(std::move(rows[i]));
        endInsertRows();
    }
}

void GroupMessageListModel::setAgents(QList<std::shared_ptr<store::AgentProfile>> agents) {
    m_agents = std::move(agents);
    // Any row's name, avatar or colour may resolve differently now, so the whole range is
    // announced. An empty list has no valid index to announce.
    if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// Refreshes at most two rows, the one losing the highlight and the one gaining it. Both lookups
// give -1 for an empty or unknown id, and such a row is skipped.
void GroupMessageListModel::setCurrentMatch(const QString &id) {
    if (id == m_currentMatch) return;
    const int before = rowOf(m_currentMatch);
    m_currentMatch = id;
    const int after = rowOf(id);
    for (const int row : {before, after})
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {currentMatchRole});
}

// Linear scan, first match wins. The -1 for an empty id lets callers pass "no match" without a
// test of their own.
int GroupMessageListModel::rowOf(const QString &id) const {
    if (id.isEmpty()) return -1;
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id) return int(i);
    return -1;
}

// ---- LiveDiscussionViewModel

LiveDiscussionViewModel::LiveDiscussionViewModel(shell::SelectedDiscussion discussion, LiveDiscussionServices services,
                                                 QObject *parent)
    : QObject(parent), m_discussion(std::move(discussion)), m_services(std::move(services)),
      m_messages(new GroupMessageListModel(this)),
      m_markdownBlocks(std::make_shared<chatviews::ChatMarkdownBlockCache>()),
      m_markdownParsing(chatviews::MarkdownParsing::standard()) {
    // Both start from the speech output as it is now.
    const auto &speech = m_services.readAloud;
    // The speech callbacks are optional; a missing one reads as switched off.
    m_voiceMode = speech.voiceModeEnabled && speech.voiceModeEnabled();
    m_roundtable = speech.isRoundtableActive && speech.isRoundtableActive();
    if (m_discussion.orchestrator) m_messages->setAgents(m_discussion.orchestrator->agents());
    // Sets the interval only. The timer is started in appeared and stopped in disappeared, so
    // nothing polls while the screen is away.
    m_poll.setInterval(m_services.pollInterval);
    connect(&m_poll, &QTimer::timeout, this, &LiveDiscussionViewModel::pollForNewMessages);
    watchOrchestrator();
    watchTracker();
    // The thread's discussion state (the panel and the badge) changes with the saves that store it.
    if (m_services.context) connect(m_services.context, &store::ModelContext::didSave, this, &LiveDiscussionViewModel::stateChanged);
    reloadMessages();
}

// Gone while on screen (no view told it): it leaves as the screen would.
LiveDiscussionViewModel::~LiveDiscussionViewModel() {
    // -1 says that no visible row is known, so the stored read position is replaced only if the
    // list was near the bottom.
    if (m_shown) disappeared(-1);
}

void LiveDiscussionViewModel::watchOrchestrator() {
    // The lambdas below capture this raw pointer. Their connections end with the sender, so they
    // do not run once the orchestrator is gone.
    auto *o = m_discussion.orchestrator.get();
    if (!o) return;
    // The three flags hold the last state seen, so the handlers can act on a change of direction
    // alone. Without these first values, an orchestrator already running when the screen opens
    // would stop without its final refresh.
    m_wasStreaming = o->activeStreamingMessage().has_value();
    m_wasWaiting = o->isWaitingForUser();
    m_wasRunning = o->isRunning();
    connect(o, &discussion::GroupChatOrchestrator::activeStreamingMessageChanged, this, [this, o] {
        const bool streaming = o->activeStreamingMessage().has_value();
        // A streamed reply ended: its stored message replaces the streaming row.
        if (m_wasStreaming && !streaming) QTimer::singleShot(150, this, [this] { refreshMessages(); });
        m_wasStreaming = streaming;
        Q_EMIT streamingChanged();
    });
    connect(o, &discussion::GroupChatOrchestrator::isWaitingForUserChanged, this, [this, o] {
        const bool waiting = o->isWaitingForUser();
        // Acts only on the step from not waiting to waiting; a repeated signal does not pull the
        // focus back into the composer.
        if (waiting && !m_wasWaiting) {
            QTimer::singleShot(150, this, [this] { refreshMessages(); });
            Q_EMIT focusComposer();
        }
        m_wasWaiting = waiting;
        Q_EMIT stateChanged();
    });
    connect(o, &discussion::GroupChatOrchestrator::isRunningChanged, this, [this, o] {
        const bool running = o->isRunning();
        if (m_wasRunning && !running) {
            // Opens the one-second window in which pollForNewMessages stays quiet; the refresh 300
            // ms from now picks up the last messages instead.
            m_lastGenerationEnd = std::chrono::steady_clock::now();
            QTimer::singleShot(300, this, [this] { refreshMessages(); });
        }
        m_wasRunning = running;
        Q_EMIT stateChanged();
    });
    // No previous state is needed for these: the getters read the orchestrator on demand, so it is
    // enough to tell the view to ask again.
    for (auto signal : {&discussion::GroupChatOrchestrator::isPausedChanged,
                        &discussion::GroupChatOrchestrator::userTurnPromptChanged,
                        &discussion::GroupChatOrchestrator::currentSpeakerChanged})
        connect(o, signal, this, &LiveDiscussionViewModel::stateChanged);
    connect(o, &discussion::GroupChatOrchestrator::consensusTrackerChanged, this, [this] { watchTracker(); });
}

// Moves the subscription to the orchestrator's present tracker. Called at construction and again
// whenever the orchestrator reports another one.
void LiveDiscussionViewModel::watchTracker() {
    auto *tracker = m_discussion.orchestrator ? m_discussion.orchestrator->consensusTracker() : nullptr;
    if (tracker == m_tracker.data() && m_trackerConnection) return;
    // The old connection goes first, or a replaced tracker would keep triggering consensusChanged.
    // With no new tracker the handle stays disconnected and tests false, so a later one is still
    // picked up.
    disconnect(m_trackerConnection);
    m_tracker = tracker;
    if (tracker)
        m_trackerConnection = connect(tracker, &discussion::ConsensusTracker::itemsChanged, this,
                                      &LiveDiscussionViewModel::consensusChanged);
    Q_EMIT consensusChanged();
}

// Asked before the thread's messages are read. The callers then use the thread without a null
// check of their own, so a true answer has to imply that there is one.
bool LiveDiscussionViewModel::isLive() const {
    return m_services.context && m_discussion.orchestrator && m_discussion.orchestrator->isChatLive(*m_services.context);
}

QString LiveDiscussionViewModel::title() const { return m_discussion.thread ? m_discussion.thread->title() : QString(); }

// Guards the getters below, which dereference the optional message straight after it returns true.
bool LiveDiscussionViewModel::hasStreaming() const {
    return m_discussion.orchestrator && m_discussion.orchestrator->activeStreamingMessage().has_value();
}
QString LiveDiscussionViewModel::streamingId() const {
    return hasStreaming() ? m_discussion.orchestrator->activeStreamingMessage()->id : QString();
}
QString LiveDiscussionViewModel::streamingContent() const {
    return hasStreaming() ? m_discussion.orchestrator->activeStreamingMessage()->content : QString();
}
QString LiveDiscussionViewModel::streamingAgentName() const {
    return hasStreaming() ? m_discussion.orchestrator->activeStreamingMessage()->agentName.value_or(QString()) : QString();
}
QString LiveDiscussionViewModel::streamingModel() const {
    return hasStreaming() ? m_discussion.orchestrator->activeStreamingMessage()->providerModel.value_or(QString()) : QString();
}
// Uses the same lookup and the same key names as a stored row, so the speaker looks alike before
// and after the reply is stored.
QVariantMap LiveDiscussionViewModel::streamingLook() const {
    if (!hasStreaming()) return {};
    const auto look = speakerLook(m_discussion.orchestrator->activeStreamingMessage()->agentName,
                                  m_discussion.orchestrator->agents());
    return {{QStringLiteral("hasProfile"), look.hasProfile},
            {QStringLiteral("isOrchestratorPersona"), look.isOrchestratorPersona},
            {QStringLiteral("avatarSystemImage"), look.avatarSystemImage},
            {QStringLiteral("themeColorHex"), look.themeColorHex},
            {QStringLiteral("characterId"), look.characterId},
            {QStringLiteral("speakerColor"), look.speakerColor}};
}

QString LiveDiscussionViewModel::currentSpeaker() const {
    return m_discussion.orchestrator ? m_discussion.orchestrator->currentSpeakerText() : QString();
}
QString LiveDiscussionViewModel::userTurnPrompt() const {
    return m_discussion.orchestrator ? m_discussion.orchestrator->userTurnPrompt() : QString();
}

// The live orchestrator is asked before the stored state, and waiting for the user is tested
// before running, so the composer shows even if both are true.
QString LiveDiscussionViewModel::panel() const {
    const auto *o = m_discussion.orchestrator.get();
    if (o && o->isWaitingForUser()) return QStringLiteral("composer");
    if (o && o->isRunning()) return QStringLiteral("running");
    const auto state = m_discussion.thread ? m_discussion.thread->discussionState() : DiscussionState::notStarted;
    // A thread still marked running with nothing running it was cut off: it can be resumed.
    if (state == DiscussionState::paused || state == DiscussionState::running) return QStringLiteral("paused");
    // Reached for a completed thread, and also for one not started or a missing thread.
    return QStringLiteral("complete");
}

// Goes by the stored state, but "live" also needs an orchestrator that is running. A thread stored
// as running with none at work shows "paused", in line with panel. Not started gives an empty
// string.
QString LiveDiscussionViewModel::badge() const {
    const auto state = m_discussion.thread ? m_discussion.thread->discussionState() : DiscussionState::notStarted;
    switch (state) {
    case DiscussionState::running:
        return m_discussion.orchestrator && m_discussion.orchestrator->isRunning() ? QStringLiteral("live")
                                                                                    : QStringLiteral("paused");
    case DiscussionState::paused: return QStringLiteral("paused");
    case DiscussionState::completed: return QStringLiteral("done");
    case DiscussionState::notStarted: break;
    }
    return {};
}

QString LiveDiscussionViewModel::playbookIcon() const {
    if (!m_discussion.orchestrator || m_discussion.orchestrator->playbook == discussion::DiscussionPlaybook::freeDiscussion)
        return {};
    return discussion::icon(m_discussion.orchestrator->playbook);
}

bool LiveDiscussionViewModel::hasGroundingDocument() const {
    return m_discussion.orchestrator && m_discussion.orchestrator->groundingDocument().has_value();
}

void LiveDiscussionViewModel::setNearBottom(bool v) {
    // Stops the echo when a view writes back the value it was just told.
    if (m_nearBottom == v) return;
    m_nearBottom = v;
    Q_EMIT nearBottomChanged();
}

// ---- Messages and lifecycle

void LiveDiscussionViewModel::reloadMessages() {
    // When the chat is no longer live the rows on screen stay as they are; they are not cleared.
    if (!isLive()) return;
    m_messages->setRows(snapshotsInTimeOrder(m_discussion.thread->messages()));
}

// Records the count as well, so the next poll tick does not load the same messages a second time.
void LiveDiscussionViewModel::refreshMessages() {
    reloadMessages();
    if (isLive()) m_lastKnownCount = int(m_discussion.thread->messages().size());
}

// Catches messages that arrive without an orchestrator signal. Only the number of messages is
// compared, which keeps a tick cheap, so a text changed in place is not noticed here.
void LiveDiscussionViewModel::pollForNewMessages() {
    // If a run ended at 0 ms, the refresh comes at 300 ms and ticks up to 1000 ms return here.
    if (std::chrono::steady_clock::now() - m_lastGenerationEnd <= std::chrono::seconds(1)) return;
    if (!isLive()) return;
    const int count = int(m_discussion.thread->messages().size());
    if (count == m_lastKnownCount) return;
    m_lastKnownCount = count;
    reloadMessages();
}

void LiveDiscussionViewModel::appeared() {
    // Set before anything else, because disappeared does nothing without it.
    m_shown = true;
    reloadMessages();
    if (isLive()) m_lastKnownCount = int(m_discussion.thread->messages().size());
    m_poll.start();
    if (const auto readId = m_discussion.thread ? m_discussion.thread->lastReadMessageId() : std::nullopt) {
        // The id is captured and not the row, since rows may shift before the timer fires. A
        // message gone by then causes no scroll.
        QTimer::singleShot(100, this, [this, id = *readId] {
            const int row = m_messages->rowOf(id);
            if (row < 0) return;
            Q_EMIT scrollRequested(row, QStringLiteral("center"), false);
            // The list now stands at an older message. If the flag stayed true, leaving would
            // store an empty position and lose this one.
            setNearBottom(false);
        });
    }
    // The counterpart to the pause in disappeared: a discussion stored as running or paused goes
    // on when the screen opens, unless its orchestrator is running already.
    const auto state = m_discussion.thread ? m_discussion.thread->discussionState() : DiscussionState::notStarted;
    if ((state == DiscussionState::running || state == DiscussionState::paused) && m_discussion.orchestrator &&
        !m_discussion.orchestrator->isRunning() && m_services.context)
        m_discussion.orchestrator->resumeDiscussion(*m_services.context);
}

// Runs once per appearance, so a call from the view followed by the destructor's does not pause or
// save twice.
void LiveDiscussionViewModel::disappeared(int anchorRow) {
    if (!m_shown) return;
    m_shown = false;
    m_poll.stop();
    const bool knowsAnchor = anchorRow >= 0 && anchorRow < m_messages->rowCount();
    // Without a row in view (no view said which) the stored position stays.
    if (isLive() && (m_nearBottom || knowsAnchor)) {
        // An empty anchor stands for the bottom: the next appeared then finds no read id and asks
        // for no scroll.
        std::optional<QString> anchor;
        if (!m_nearBottom) anchor = m_messages->rows()[anchorRow].id;
        m_discussion.thread->setLastReadMessageId(anchor);
        (void)saveStore();  // the read position is a convenience
    }
    if (m_discussion.orchestrator && m_discussion.orchestrator->isRunning() && m_services.context)
        m_discussion.orchestrator->pauseDiscussion(*m_services.context);
    // Leaving ends the roundtable; the voice-mode setting stays.
    if (m_roundtable) {
        if (m_services.readAloud.endRoundtable) m_services.readAloud.endRoundtable();
        m_roundtable = false;
        Q_EMIT speechChanged();
    }
}

// An injected save function takes precedence over the context. With neither there is nothing to
// write, and that counts as success.
std::expected<void, store::StoreError> LiveDiscussionViewModel::saveStore() {
    if (m_services.saveStore) return m_services.saveStore();
    if (!m_services.context) return {};
    return m_services.context->save();
}

// ---- Controls

void LiveDiscussionViewModel::sendUserTurn(const QString &text) {
    const QString trimmed = text::trimmedBlanks(text);
    // Blank text is dropped and the orchestrator goes on waiting; giving up the turn is skipTurn's
    // job.
    if (trimmed.isEmpty() || !m_discussion.orchestrator) return;
    m_discussion.orchestrator->submitUserMessage(trimmed);
}

void LiveDiscussionViewModel::skipTurn() {
    if (m_discussion.orchestrator) m_discussion.orchestrator->skipUserTurn();
}

// The result tells the caller whether the text was handed over; false means it was blank or there
// was no orchestrator or context to take it.
bool LiveDiscussionViewModel::interrupt(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !m_discussion.orchestrator || !m_services.context) return false;
    m_discussion.orchestrator->interruptAndInject(trimmed, *m_services.context);
    return true;
}

void LiveDiscussionViewModel::pause() {
    if (m_discussion.orchestrator && m_services.context) m_discussion.orchestrator->pauseDiscussion(*m_services.context);
    Q_EMIT stateChanged();
}

void LiveDiscussionViewModel::end() {
    if (m_discussion.orchestrator && m_services.context) m_discussion.orchestrator->endDiscussion(*m_services.context);
    Q_EMIT stateChanged();
}

void LiveDiscussionViewModel::resume() {
    if (m_discussion.orchestrator && m_services.context) m_discussion.orchestrator->resumeDiscussion(*m_services.context);
    Q_EMIT stateChanged();
}

// ---- Search

void LiveDiscussionViewModel::setShowSearchBar(bool v) {
    if (m_showSearch == v) return;
    m_showSearch = v;
    // Closing also drops the query, so reopening starts empty and no row keeps the highlight.
    if (!v) {
        m_query.clear();
        m_results.clear();
        m_searchIndex = 0;
        m_messages->setCurrentMatch({});
    }
    Q_EMIT searchChanged();
}

void LiveDiscussionViewModel::setSearchQuery(const QString &v) {
    if (m_query == v) return;
    m_query = v;
    // The results must be ready before searchChanged, because listeners read the counter from
    // them. Scrolling follows once the new match is set.
    performSearch();
    Q_EMIT searchChanged();
    scrollToCurrentMatch(true);
}

// Collects ids in row order, not row numbers, so a match is still found after rows have been added
// or reloaded.
void LiveDiscussionViewModel::performSearch() {
    m_results.clear();
    if (m_query.isEmpty()) {
        m_searchIndex = 0;
    } else {
        for (const auto &row : m_messages->rows())
            if (row.content.contains(m_query, Qt::CaseInsensitive)) m_results << row.id;
        // Keeps the position while the query narrows, within the new length: index 4 with only 2
        // results left becomes 1, and with none it becomes 0.
        if (m_searchIndex >= m_results.size()) m_searchIndex = m_results.isEmpty() ? 0 : int(m_results.size()) - 1;
    }
    m_messages->setCurrentMatch(m_searchIndex < m_results.size() ? m_results[m_searchIndex] : QString());
}

QString LiveDiscussionViewModel::searchCounterText() const {
    if (m_results.isEmpty()) return QStringLiteral("No matches");
    // The index counts from 0 and the text from 1, so index 0 with 3 results reads "1 of 3".
    return QStringLiteral("%1 of %2").arg(m_searchIndex + 1).arg(m_results.size());
}

bool LiveDiscussionViewModel::isCurrentSearchMatch(const QString &id) const {
    return m_searchIndex >= 0 && m_searchIndex < m_results.size() && m_results[m_searchIndex] == id;
}

void LiveDiscussionViewModel::moveSearchSelection(bool forward) {
    const int n = int(m_results.size());
    if (n == 0) return;
    // Wraps at both ends. Adding n before the subtraction keeps the value from going negative:
    // with n = 3, stepping back from 0 gives (0 + 3 - 1) % 3 = 2. The check for 0 above prevents a
    // modulo by zero.
    m_searchIndex = forward ? (m_searchIndex + 1) % n : (m_searchIndex + n - 1) % n;
    m_messages->setCurrentMatch(m_results[m_searchIndex]);
    Q_EMIT searchChanged();
    scrollToCurrentMatch(true);
}

void LiveDiscussionViewModel::scrollToCurrentMatch(bool animated) {
    if (m_searchIndex < 0 || m_searchIndex >= m_results.size()) return;
    const int row = m_messages->rowOf(m_results[m_searchIndex]);
    // A result whose message has left the list since the search is passed over without scrolling.
    if (row >= 0) Q_EMIT scrollRequested(row, QStringLiteral("center"), animated);
}

// ---- Consensus

bool LiveDiscussionViewModel::showsConsensus() const {
    return m_discussion.orchestrator && m_discussion.orchestrator->enableConsensusTracking && m_tracker &&
           !m_tracker->items().isEmpty();
}

QString LiveDiscussionViewModel::consensusCountText() const {
    return QStringLiteral("%1 claims").arg(m_tracker ? m_tracker->items().size() : 0);
}

// Both limits belong to the higher band: 75 is green and 50 is the middle tone. consensusTextTone
// repeats the same steps, so change them together or dot and text will disagree.
QString LiveDiscussionViewModel::consensusDotTone(double p) {
    if (p >= 75) return QStringLiteral("systemGreen");
    if (p >= 50) return QStringLiteral("chart3");
    return QStringLiteral("systemRed");
}

QString LiveDiscussionViewModel::consensusTextTone(double p) {
    if (p >= 75) return QStringLiteral("statusSuccess");
    if (p >= 50) return QStringLiteral("statusWarning");
    return QStringLiteral("statusDanger");
}

// Cuts off the fraction instead of rounding, which keeps number and tone in step: 74.9 reads "74%"
// in the middle tone, where rounding would show 75% without the green.
QString LiveDiscussionViewModel::consensusPercentText(double p) {
    return QString::number(qint64(std::trunc(p))) + u'%';
}

QVariantList LiveDiscussionViewModel::consensusItems() const {
    QVariantList out;
    if (!m_tracker) return out;
    for (const auto &item : m_tracker->items()) {
        // Read once per item, so the text and both tones come from the same value.
        const double p = item.consensusPercentage();
        out.append(QVariantMap{{QStringLiteral("id"), item.id},
                               {QStringLiteral("claim"), item.claim},
                               {QStringLiteral("percentText"), consensusPercentText(p)},
                               {QStringLiteral("dotTone"), consensusDotTone(p)},
                               {QStringLiteral("textTone"), consensusTextTone(p)}});
    }
    return out;
}

void LiveDiscussionViewModel::toggleConsensusExpanded() {
    m_consensusExpanded = !m_consensusExpanded;
    Q_EMIT consensusChanged();
}

void LiveDiscussionViewModel::toggleVoiceMode() {
    const auto &speech = m_services.readAloud;
    m_voiceMode = !m_voiceMode;
    if (speech.setVoiceModeEnabled) speech.setVoiceModeEnabled(m_voiceMode);
    // Setting the mode off is not relied on to end speech already in progress, so stop is called
    // as well.
    if (!m_voiceMode && speech.stop) speech.stop();
    Q_EMIT speechChanged();
}

void LiveDiscussionViewModel::toggleRoundtable() {
    const auto &speech = m_services.readAloud;
    m_roundtable = !m_roundtable;
    if (m_roundtable) {
        // Voice mode is switched off before the roundtable begins, so the two are not on together.
        // Ending the roundtable does not switch it back on.
        m_voiceMode = false;
        if (speech.setVoiceModeEnabled) speech.setVoiceModeEnabled(false);
        if (speech.beginRoundtable) speech.beginRoundtable();
    } else if (speech.endRoundtable) {
        speech.endRoundtable();
    }
    Q_EMIT speechChanged();
}

// ---- Row actions

void LiveDiscussionViewModel::offerSavePrompt(const QString &content) {
    // One sheet at a time: a second offer is ignored until the first has finished.
    if (m_savePrompt || !m_services.context) return;
    m_savePrompt = new chatlibrary::PromptEditorViewModel(*m_services.context, nullptr, content, this);
    // Keeps the QML engine from deleting the object; its lifetime belongs to this class, through
    // the parent and the deleteLater below.
    QQmlEngine::setObjectOwnership(m_savePrompt, QQmlEngine::CppOwnership);
    // Queued: the sheet's own handler is still running when it asks to close.
    connect(m_savePrompt, &chatlibrary::PromptEditorViewModel::finished, this, [this] {
        // finished may be queued twice before the first is handled; the second then finds the
        // pointer empty. The pointer is cleared before the signal, so a view reading it again sees
        // no sheet.
        if (!m_savePrompt) return;
        std::exchange(m_savePrompt, nullptr)->deleteLater();
        Q_EMIT savePromptSheetChanged();
    }, Qt::QueuedConnection);
    Q_EMIT savePromptSheetChanged();
}

// Copies the chosen slice of messages into a new thread, saves it, and only then builds an
// orchestrator for it. An id that yields no slice changes nothing.
void LiveDiscussionViewModel::branchFrom(const QString &messageId) {
    if (!m_discussion.thread || !m_discussion.orchestrator || !m_services.context) return;
    const auto slice = store::BranchSlice::messages(messageId, m_discussion.thread->messages());
    if (!slice) return;
    auto branch = m_discussion.thread->makeBranchShell();
    store::MessageList copies;
    for (const auto &source : *slice) {
        // A new id for each copy keeps it distinct from its source. The creation time is carried
        // over because rows are sorted by it; a fresh one would lose the order of the
        // conversation.
        auto copy = store::ChatMessage::make(text::makeUUIDString(), source->role(), source->content(), source->createdAt(),
                                             source->providerType(), source->providerModel(), std::nullopt,
                                             source->agentName(), std::nullopt, std::nullopt, std::nullopt,
                                             source->attachments());
        copy->setThinkingContent(source->thinkingContent());
        copy->setCreatedAt(source->createdAt());
        copies.append(copy);
    }
    branch->setMessages(copies);
    // The branch has to be in the context before the save, or it would not be part of what is
    // written. On failure it is taken out again, so a later save does not store it after all.
    m_services.context->insert(branch);
    if (auto written = saveStore(); !written) {
        // A branch that is not stored would run and spend, then vanish at the next launch.
        m_services.context->remove(branch);
        m_errorLine = QStringLiteral("The branch could not be saved: %1").arg(written.error().message());
        Q_EMIT stateChanged();
        return;
    }
    const auto &o = *m_discussion.orchestrator;
    // The new orchestrator takes its agents, provider, model and turn limits from the current one,
    // but works on the branch and gets its own set of services.
    auto next = discussion::GroupChatOrchestrator::make(
        branch, o.agents(), o.orchestratorProviderId(), o.orchestratorModel(), o.maxTurns(), o.userInterventionInterval(),
        o.customProviders(), m_services.groupChatServices ? m_services.groupChatServices() : discussion::GroupChatServices{});
    if (m_services.onBranch) m_services.onBranch(shell::SelectedDiscussion{branch, next});
}

void LiveDiscussionViewModel::copyText(const QString &text) const {
    if (auto *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

bool LiveDiscussionViewModel::saveTextAs(const QUrl &file, const QString &text) const {
    if (!file.isLocalFile()) return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves an existing file as it was. commit also reports an earlier write error, which is why
    // the result of write is not tested.
    QSaveFile out(file.toLocalFile());
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(text.toUtf8());
    return out.commit();
}

// Returns null without a report factory or an orchestrator, so the caller must be ready to show no
// sheet.
DiscussionReportViewModel *LiveDiscussionViewModel::makeReportSheet() {
    if (!m_services.makeReport || !m_discussion.orchestrator) return nullptr;
    const auto &o = *m_discussion.orchestrator;
    return m_services.makeReport({m_discussion.thread, o.orchestratorProviderId(), o.orchestratorModel(), o.customProviders()});
}

void LiveDiscussionViewModel::dismissError() {
    m_errorLine.clear();
    // The error line has no signal of its own; it is announced through stateChanged, as when
    // branchFrom sets it.
    Q_EMIT stateChanged();
}

// The messages made here share one block cache and one set of parsing options, both held by this
// view model.
chatviews::ChatMarkdownMessage *LiveDiscussionViewModel::makeMarkdown(const QString &content, bool isStreaming,
                                                                      QObject *owner) const {
    // Parented to the row, so it goes with the row and the script engine never collects it.
    auto *message = new chatviews::ChatMarkdownMessage(content, isStreaming, m_markdownParsing, m_markdownBlocks.get());
    message->setParent(owner);
    return message;
}

}  // namespace pellix::discussionscreens
