/*
 * Keeps a list of chat rows in step with the main window's store context. Setting the window
 * subscribes to its store watch and loads the rows. After that reload() rebuilds everything, while
 * refreshSaved() re-reads the rows a save touched and falls back to reload() when membership or
 * order may have changed. Creation and deletion work through the window's context and announce the
 * result on the store watch. The selection is set on the window and comes back through its
 * stateChanged signal.
 */
#include "Pellix_Mac/shell/chatlistviewmodel.h"

#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "markdown/markdownblockparser.h"
#include "markdown/mathsegmenter.h"
#include "store/modeldeletion.h"
#include "text/textutil.h"

#include <algorithm>
#include <unordered_set>

namespace pellix::shell {

using store::ChatThread;
using store::ThreadMode;

ChatListViewModel::ChatListViewModel(QObject *parent) : QAbstractListModel(parent) {}

ChatListViewModel::~ChatListViewModel() { AppNotificationCenter::remove(m_newChatToken); }

void ChatListViewModel::setMainWindow(MainWindowViewModel *window) {
    if (window == m_window) return;
    if (m_window) disconnect(m_window, nullptr, this, nullptr);
    // Without this, a change of window could leave two observers, and one request would create two
    // chats.
    AppNotificationCenter::remove(m_newChatToken);
    m_window = window;
    if (m_window) {
        const auto &services = m_window->services();
        connect(services.storeWatch, &StoreWatch::changed, this, &ChatListViewModel::reload);
        connect(services.storeWatch, &StoreWatch::saved, this, &ChatListViewModel::refreshSaved);
        connect(m_window, &MainWindowViewModel::stateChanged, this, [this] {
            const QString id = m_window->selectedThreadId();
            // stateChanged also fires for other window state, so an unchanged id must not repaint
            // the list.
            if (id == m_selectedId) return;
            m_selectedId = id;
            // Both the row losing the selection and the one gaining it change, so the role is
            // refreshed over the whole range instead of finding the two.
            if (!m_rows.empty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {IsSelectedRole});
            Q_EMIT selectionChanged();
        });
        // Taken over before the reload below, so the first read of the new rows already marks the
        // right one.
        m_selectedId = m_window->selectedThreadId();
        m_newChatToken = services.center->observe(AppNotifications::macNewChatRequested, this,
                                                  [this](const QVariant &) { createNewChat(QString()); });
    }
    reload();
    Q_EMIT mainWindowChanged();
}

// Scans all messages without relying on their order. The result is null for a thread without
// messages, and makeRow then leaves the preview empty.
std::shared_ptr<store::ChatMessage> ChatListViewModel::latestMessage(const ChatThread &thread) {
    const auto messages = thread.messages();
    std::shared_ptr<store::ChatMessage> latest;
    for (const auto &m : messages)
        if (!latest || latest->createdAt() < m->createdAt()) latest = m;
    return latest;
}

namespace {

// Inline formulas lose their delimiters; code keeps its dollars.
QString plainInline(const markdown::RichText &text) {
    QString out;
    for (const auto &run : text.runs()) {
        if (run.attributes.intent.testFlag(markdown::InlineIntent::Code)) {
            out += run.text;
            continue;
        }
        for (const auto &segment : markdown::MathSegmenter::segments(run.text, false)) out += segment.text;
    }
    return out;
}

// Walks the blocks depth first and appends one piece per text block or table cell. Quotes and
// lists add no piece of their own, just those of their children, and a table gives its header
// cells before its rows.
void appendPlain(const std::vector<markdown::MarkdownBlock> &blocks, QStringList &out) {
    using Kind = markdown::MarkdownBlock::Kind;
    for (const auto &b : blocks) {
        switch (b.kind) {
        case Kind::Paragraph:
        case Kind::Heading: out.append(plainInline(b.text)); break;
        case Kind::Code:
        case Kind::Math:
        case Kind::MathPending: out.append(b.content); break;
        case Kind::Quote: appendPlain(b.children, out); break;
        case Kind::List:
            for (const auto &item : b.list->items) appendPlain(item.blocks, out);
            break;
        case Kind::Table:
            for (const auto &cell : b.table->header) out.append(plainInline(cell));
            for (const auto &row : b.table->rows)
                for (const auto &cell : row) out.append(plainInline(cell));
            break;
        // These contribute no text, so a message made of them alone has an empty preview.
        case Kind::Widget:
        case Kind::WidgetPending:
        case Kind::ThematicBreak: break;
        }
    }
}

}  // namespace

QString ChatListViewModel::previewText(const QString &markdown) {
    QStringList pieces;
    appendPlain(markdown::MarkdownBlockParser::parse(markdown, false), pieces);
    // simplified() also folds line breaks inside a piece: a code block "a\nb" followed by a
    // paragraph "c" gives "a b c".
    return pieces.join(QLatin1Char(' ')).simplified();
}

// Takes a snapshot of the thread's texts, so later edits show up only once a row is made again.
// Comparisons and workflows keep an empty preview, and their messages are not parsed.
ChatListViewModel::Row ChatListViewModel::makeRow(const std::shared_ptr<ChatThread> &t) const {
    Row row{t, t->id(), t->title(), QStringLiteral("chat"), {}};
    const ThreadMode mode = t->mode();
    if (mode == ThreadMode::modelComparison) row.kind = QStringLiteral("comparison");
    else if (mode == ThreadMode::workflow) row.kind = QStringLiteral("workflow");
    else if (auto latest = latestMessage(*t)) row.preview = previewText(latest->content());
    return row;
}

// Rebuilds the rows inside a model reset. With no window, or when the fetch fails, the list ends
// up empty; agentGroup threads never get a row.
void ChatListViewModel::reload() {
    beginResetModel();
    m_rows.clear();
    if (m_window) {
        store::FetchDescriptor<ChatThread> all;
        all.sortBy = {{QStringLiteral("createdAt"), false}};
        if (auto threads = m_window->context().fetch(all)) {
            for (const auto &t : *threads)
                if (t->mode() != ThreadMode::agentGroup) m_rows.push_back(makeRow(t));
        }
    }
    endResetModel();
    // selectedRow is computed from the rows, so its value may differ after a rebuild even though
    // the selected id is the same.
    Q_EMIT selectionChanged();
}

// Collects the ids of the threads a save touched, directly or through their messages, and then
// remakes just those rows. Any change that can't be handled row by row ends the scan with a full
// reload.
void ChatListViewModel::refreshSaved(const std::vector<store::StoreChange> &changes) {
    if (!m_window) return;
    using Kind = store::StoreChange::Kind;
    const int threadEntity = ChatThread::description().schemaIndex;
    const int messageEntity = store::ChatMessage::description().schemaIndex;
    auto &context = m_window->context();
    auto writes = [](const store::StoreChange &c, int field) {
        return std::any_of(c.values.begin(), c.values.end(), [&](const auto &fv) { return fv.first == field; });
    };
    // A set, so a save that writes many messages of one chat parses its preview once.
    std::unordered_set<qint64> touched;
    for (const auto &c : changes) {
        if (c.entityIndex == threadEntity) {
            // Anything but an update may alter membership, a mode write can move a thread into or
            // out of agentGroup, and a new createdAt moves the row.
            if (c.kind != Kind::updated || writes(c, ChatThread::fModeRaw) || writes(c, ChatThread::fCreatedAt))
                return reload();
            touched.insert(c.pk);
        } else if (c.entityIndex == messageEntity) {
            // A removed message or one moved between chats leaves no trace of the chat it left;
            // a notice for many messages names none.
            if (c.kind == Kind::deleted || c.kind == Kind::many || (c.kind == Kind::updated && writes(c, store::ChatMessage::fThread)))
                return reload();
            qint64 thread = 0;
            // The thread id is taken from the change itself when the save wrote that field.
            // Otherwise, as when only the content was edited, the message is looked up in the
            // context. Zero stands for not found, and such a message touches no row.
            for (const auto &[field, value] : c.values)
                if (field == store::ChatMessage::fThread)
                    if (const auto *pk = std::get_if<qint64>(&value)) thread = *pk;
            if (!thread)
                if (auto m = std::static_pointer_cast<store::ChatMessage>(context.model(store::ChatMessage::description(), c.pk)))
                    if (auto t = m->thread()) thread = t->persistentId();
            if (thread) touched.insert(thread);
        }
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!touched.contains(m_rows[i].thread->persistentId())) continue;
        Row fresh = makeRow(m_rows[i].thread);
        // Kind needs no comparison, because a mode write has already led to a reload. Rows whose
        // visible text is unchanged send no signal.
        if (fresh.title == m_rows[i].title && fresh.preview == m_rows[i].preview) continue;
        m_rows[i] = std::move(fresh);
        Q_EMIT dataChanged(index(int(i)), index(int(i)), {Qt::DisplayRole, TitleRole, PreviewRole});
    }
}

// A flat list: a valid parent is a row, and rows have no children.
int ChatListViewModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant ChatListViewModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case ThreadIdRole: return row.id;
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case KindRole: return row.kind;
    case PreviewRole: return row.preview;
    // The empty id means no selection and must not match a row.
    case IsSelectedRole: return !m_selectedId.isEmpty() && row.id == m_selectedId;
    default: return {};
    }
}

QHash<int, QByteArray> ChatListViewModel::roleNames() const {
    return {{ThreadIdRole, "threadId"}, {TitleRole, "title"}, {KindRole, "kind"},
            {PreviewRole, "preview"}, {IsSelectedRole, "isSelected"}};
}

std::shared_ptr<ChatThread> ChatListViewModel::threadAt(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].thread : nullptr;
}

int ChatListViewModel::selectedRow() const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!m_selectedId.isEmpty() && m_rows[i].id == m_selectedId) return int(i);
    // Also the result when the selected chat has no row in this list.
    return -1;
}

QVariantList ChatListViewModel::personas() const {
    QVariantList out;
    for (const auto &p : store::Persona::defaults())
        out.append(QVariantMap{{QStringLiteral("id"), p->id()}, {QStringLiteral("name"), p->name()},
                               {QStringLiteral("icon"), p->icon()}});
    return out;
}

void ChatListViewModel::setShowingManageFolders(bool showing) {
    if (showing == m_showingManageFolders) return;
    m_showingManageFolders = showing;
    Q_EMIT showingManageFoldersChanged();
}

// Only the window is told; m_selectedId follows from its stateChanged signal. A row out of range
// does nothing.
void ChatListViewModel::select(int row) {
    if (!m_window) return;
    if (auto thread = threadAt(row)) m_window->setSelectedThread(thread);
}

void ChatListViewModel::insertAndSelect(std::shared_ptr<ChatThread> thread) {
    if (!m_window) return;
    auto &context = m_window->context();
    // Inserted before it is selected, so the window is not handed a chat its context doesn't hold.
    context.insert(thread);
    (void)context.save();  // a failed save leaves the chat inserted and selected
    m_window->services().storeWatch->announce();
    m_window->setSelectedThread(thread);
}

// An empty or unknown id leaves the persona null, which gives a chat without a system prompt or
// persona id.
void ChatListViewModel::createNewChat(const QString &personaId) {
    std::shared_ptr<store::Persona> persona;
    for (const auto &p : store::Persona::defaults())
        if (!personaId.isEmpty() && p->id() == personaId) persona = p;
    createNewChat(persona);
}

void ChatListViewModel::createNewChat(const std::shared_ptr<store::Persona> &persona) {
    auto thread = ChatThread::make(
        text::makeUUIDString(), QStringLiteral("New Chat"), store::currentDate(), ThreadMode::singleChat,
        persona ? std::optional<QString>(persona->systemPrompt()) : std::nullopt);
    thread->setPersonaId(persona ? std::optional<QString>(persona->id()) : std::nullopt);
    insertAndSelect(std::move(thread));
}

void ChatListViewModel::createWorkflow() {
    auto thread = ChatThread::make(text::makeUUIDString(), QStringLiteral("New Chat"),
                                               store::currentDate(), ThreadMode::workflow, std::nullopt);
    thread->setTitle(QStringLiteral("New Workflow"));
    insertAndSelect(std::move(thread));
}

void ChatListViewModel::createComparison() {
    auto thread = ChatThread::make(text::makeUUIDString(), QStringLiteral("New Chat"),
                                               store::currentDate(), ThreadMode::modelComparison, std::nullopt);
    thread->setTitle(QStringLiteral("Model Comparison"));
    insertAndSelect(std::move(thread));
}

void ChatListViewModel::startDeletion(std::vector<std::shared_ptr<ChatThread>> threads) {
    if (!m_window || threads.empty()) return;
    const auto selected = m_window->selectedThread();
    // Compared by id. The selection is dropped before the task is spawned, so the window no longer
    // has a chat selected while it is being deleted.
    if (selected && std::any_of(threads.begin(), threads.end(),
                                [&](const auto &t) { return t->id() == selected->id(); }))
        m_window->setSelectedThread(nullptr);
    // The task runs on its own and may outlast the window, hence the guarded pointer. It is tested
    // on entry and again after the co_await, since the window can go away during the suspension.
    QPointer<MainWindowViewModel> window = m_window;
    store::OwnedWork *work = m_window->services().ownedWork;
    m_lastDeletion = async::spawnOnMain([window, work, threads = std::move(threads)](std::stop_token) -> QCoro::Task<void> {
        if (!window) co_return;
        co_await store::ModelDeletion::deleteThreads(threads, window->context(), *work);
        if (window) window->services().storeWatch->announce();
    });
}

void ChatListViewModel::deleteThread(int row) {
    if (auto thread = threadAt(row)) startDeletion({thread});
}

void ChatListViewModel::deleteThreads(const QList<int> &rows) {
    // Sorting brings duplicates together for unique(), and threadAt() drops rows out of range:
    // with five chats, {4, 2, 2, 9} becomes {2, 4, 9} and deletes rows 2 and 4.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Rows are turned into threads up front, because row numbers may shift once the list reloads.
    std::vector<std::shared_ptr<ChatThread>> threads;
    for (int row : sorted)
        if (auto thread = threadAt(row)) threads.push_back(thread);
    startDeletion(std::move(threads));
}

}  // namespace pellix::shell
