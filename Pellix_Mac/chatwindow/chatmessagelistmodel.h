#pragma once

#include "chat/streamingmessage.h"
#include "store/chatthread.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::chatwindow {

// The rows of the chat's list: the visible branch's messages by creation time, then the reply
// in progress while there is one. A streamed change touches only the last row, and only the
// roles that changed; data() only reads the snapshot taken when rows were written.
class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(int storedCount READ storedCount NOTIFY storedCountChanged)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        RoleRawRole,
        IsUserRole,
        ContentRole,
        ThinkingContentRole,
        IsStreamingRole,
        IsThinkingRole,
        RetryNoticeRole,
        InlineImagesRole,
    };

    struct Row {
        QString id;
        QString role;
        QString content;
        QString thinking;
        bool isStreaming = false;
        bool isThinking = false;
        QString retryNotice;
        // The pictures the reply produced so far ({id, base64Data} each); the streaming row's only.
        QVariantList inlineImages;
        bool operator==(const Row &) const = default;
    };

    explicit ChatMessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The saved messages, in display order (already sorted by the screen).
    void setMessages(const store::MessageList &messages);
    void setStreaming(const std::optional<chat::StreamingMessage> &message);

    int storedCount() const { return int(m_rows.size()); }
    bool hasStreamingRow() const { return m_streaming.has_value(); }
    // The row of a message or of the streaming reply; -1 when it is not listed.
    Q_INVOKABLE int rowOf(const QString &messageId) const;
    const Row &rowAt(int row) const;

Q_SIGNALS:
    void storedCountChanged();

private:
    static Row rowFor(const store::ChatMessage &message);
    static Row rowFor(const chat::StreamingMessage &message);

    QList<Row> m_rows;
    std::optional<Row> m_streaming;
};

}  // namespace pellix::chatwindow
