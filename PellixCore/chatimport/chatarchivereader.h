#pragma once

#include "backup/bytestreams.h"
#include "chatimport/chatimportvalues.h"
#include "text/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::chatimport {

// Reads a ChatGPT or Claude export, a ZIP archive or a bare conversations file, one
// conversation record at a time, under ImportLimits; and the two format parsers. Static only.
class ChatArchiveReader {
public:
    // One record: a conversation, or the mark that it could not be read.
    struct Parsed {
        std::optional<ImportedConversation> conversation;  // none: unreadable
        bool isUnreadable() const { return !conversation.has_value(); }
    };
    using Handler = std::function<void(Parsed)>;

    // Reads the file at path and hands every record to handler, in file order. Throws
    // ImportError, backup::BackupError, std::system_error (the working folder), or whatever the
    // handler throws. workingParent is where the "chatimport-<UUID>" folder of an archive is made.
    static void forEachConversation(const QString &path, const ImportLimits &limits, const Handler &handler,
                                    const QString &workingParent);
    // The records of one conversations file.
    static void readConversations(const std::shared_ptr<backup::ByteSource> &source, qint64 maxConversationBytes,
                                  const Handler &handler);
    static bool isConversationsFile(const QString &path);
    // The path check every entry of an archive passes.
    static bool isRefusedPath(const QString &path);
    // Removes the working folders an earlier run left (a crash) under parent.
    static void removeLeftoverFolders(const QString &parent);

    // The format parsers and their helpers; none fails.
    static std::optional<double> parseDate(const QString &text);
    static const text::Json *array(const char *key, const text::Json &object);
    static const text::Json *object(const char *key, const text::Json &object);
    static std::optional<double> secondsDate(const char *key, const text::Json &object);
    static std::optional<double> isoDate(const char *key, const text::Json &object);
    static quint32 stableHash(const QString &text);
    static QString title(const text::Json &conversation);
    static std::optional<ImportedConversation> parseChatGPT(const text::Json &conversation);
    static std::optional<ImportedConversation> parseClaude(const text::Json &conversation);
    // Removes white space and line breaks from both ends.
    static QString trimmed(const QString &text);
    // The record's parser by its keys; nothing when it is neither format or the parser refuses.
    static std::optional<ImportedConversation> parseRecord(const text::Json &record);
};

}  // namespace pellix::chatimport
