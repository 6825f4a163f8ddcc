/*
 * Presents a chat as one flat list built from two separately held parts: the saved rows in m_rows
 * and an optional row in m_streaming that sits at index m_rows.size(). setMessages and
 * setStreaming turn incoming objects into Row values, compare them with what is held, and announce
 * the smallest change they can work out. Reads go through data() to rowAt(), which picks the part
 * an index belongs to, and the role table then extracts the value. Since the streaming row's index
 * follows from the saved count, the two setters can be called in either order.
 */
#include "Pellix_Mac/chatwindow/chatmessagelistmodel.h"

#include "Pellix_Mac/chatwindow/chatwindowsupport.h"
#include "store/chatmessage.h"
#include "viewsupport/rowroles.h"

namespace pellix::chatwindow {

namespace {
using Row = ChatMessageListModel::Row;
const viewsupport::RowRoles<Row> &messageRoles() {
    static const viewsupport::RowRoles<Row> roles(
        ChatMessageListModel::ContentRole,
        {{ChatMessageListModel::MessageIdRole, "messageId", &Row::id},
         {ChatMessageListModel::RoleRawRole, "roleRaw", &Row::role},
         {ChatMessageListModel::IsUserRole, "isUser", [](const Row &r) { return r.role == QLatin1String("user"); }},
         {ChatMessageListModel::ContentRole, "content", &Row::content},
         {ChatMessageListModel::ThinkingContentRole, "thinkingContent", &Row::thinking},
         {ChatMessageListModel::IsStreamingRole, "isStreaming", &Row::isStreaming},
         {ChatMessageListModel::IsThinkingRole, "isThinking", &Row::isThinking},
         {ChatMessageListModel::RetryNoticeRole, "retryNotice", &Row::retryNotice},
         {ChatMessageListModel::InlineImagesRole, "inlineImages", &Row::inlineImages}});
    return roles;
}
}  // namespace

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent) {}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    return int(m_rows.size()) + (m_streaming ? 1 : 0);
}

// The row must be below rowCount(). With three saved rows, row 3 is the streaming reply while
// there is one; without it, row 3 falls through to at(), which is out of range.
const ChatMessageListModel::Row &ChatMessageListModel::rowAt(int row) const {
    if (row == m_rows.size() && m_streaming) return *m_streaming;
    return m_rows.at(row);
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return messageRoles().value(rowAt(index.row()), role);
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const { return messageRoles().names(); }

ChatMessageListModel::Row ChatMessageListModel::rowFor(const store::ChatMessage &message) {
    Row r;
    r.id = message.id();
    r.role = message.roleRaw();
    r.content = message.content();
    r.thinking = message.thinkingContent().value_or(QString());
    return r;
}

ChatMessageListModel::Row ChatMessageListModel::rowFor(const chat::StreamingMessage &message) {
    Row r;
    r.id = message.id;
    r.role = QStringLiteral("assistant");
    r.content = message.content;
    r.thinking = message.thinkingContent;
    r.isStreaming = true;
    r.isThinking = message.isThinking;
    r.retryNotice = message.retryNotice.value_or(QString());
    for (const auto &image : message.inlineImages) r.inlineImages.append(pictureEntry(image));
    return r;
}

// Null entries are dropped, so there can be fewer rows than messages. The new list is compared
// with the held one by id: a, b followed by a, b, c keeps two rows and inserts one, while a, b
// followed by a, c resets the model.
void ChatMessageListModel::setMessages(const store::MessageList &messages) {
    QList<Row> rows;
    rows.reserve(messages.size());
    for (const auto &m : messages)
        if (m) rows.append(rowFor(*m));
    // An unchanged list stops here, so calling this again with the same messages emits nothing.
    if (rows == m_rows) return;

    const int old = int(m_rows.size());
    bool samePrefix = rows.size() >= old;
    for (int i = 0; samePrefix && i < old; ++i) samePrefix = rows[i].id == m_rows[i].id;
    if (samePrefix) {
        // Rows kept in place: changed ones report their roles, new ones are inserted before the
        // streaming row.
        for (int i = 0; i < old; ++i) {
            if (rows[i] == m_rows[i]) continue;
            // The row is stored before the signal, because a view may read the new values while
            // handling it.
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(i), index(i));
        }
        if (rows.size() > old) {
            // The last index is inclusive: going from two saved rows to four announces 2 to 3,
            // which moves a streaming row from index 2 to 4.
            beginInsertRows({}, old, int(rows.size()) - 1);
            for (int i = old; i < rows.size(); ++i) m_rows.append(rows[i]);
            endInsertRows();
        }
    } else {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    if (old != m_rows.size()) Q_EMIT storedCountChanged();
}

void ChatMessageListModel::setStreaming(const std::optional<chat::StreamingMessage> &message) {
    const int row = int(m_rows.size());
    if (!message) {
        if (!m_streaming) return;
        beginRemoveRows({}, row, row);
        m_streaming.reset();
        endRemoveRows();
        return;
    }
    Row next = rowFor(*message);
    // A different id means another reply, so the old row is removed and a new one inserted instead
    // of one being rewritten as the other. Each removal or insertion is announced on its own, with
    // the data changed in between.
    if (!m_streaming || m_streaming->id != next.id) {
        if (m_streaming) {
            beginRemoveRows({}, row, row);
            m_streaming.reset();
            endRemoveRows();
        }
        beginInsertRows({}, row, row);
        m_streaming = std::move(next);
        endInsertRows();
        return;
    }
    // Only fields that can differ between two snapshots of the same reply are compared: the id is
    // equal here, and the role and isStreaming are the same in every streaming row.
    QList<int> roles;
    if (m_streaming->content != next.content) roles << ContentRole << Qt::DisplayRole;
    if (m_streaming->thinking != next.thinking) roles << ThinkingContentRole;
    if (m_streaming->isThinking != next.isThinking) roles << IsThinkingRole;
    if (m_streaming->retryNotice != next.retryNotice) roles << RetryNoticeRole;
    if (m_streaming->inlineImages != next.inlineImages) roles << InlineImagesRole;
    if (roles.isEmpty()) return;
    m_streaming = std::move(next);
    Q_EMIT dataChanged(index(row), index(row), roles);
}

// Saved rows are searched first, so an id present in both parts answers with the saved row's
// index.
int ChatMessageListModel::rowOf(const QString &messageId) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == messageId) return i;
    if (m_streaming && m_streaming->id == messageId) return int(m_rows.size());
    return -1;
}

}  // namespace pellix::chatwindow
