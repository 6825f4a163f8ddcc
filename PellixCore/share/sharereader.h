/*
 * Declares what a share's plaintext turns into and the calls that do it. The read and readPack
 * functions give back either a value or a ShareFormatError, so callers must test the result before
 * using it. In an OpenedShare the field which decides what else counts. The text helpers need no
 * opened share, and the review of an outgoing share calls them too.
 */
#pragma once

#include "share/sharedocument.h"
#include "share/sharejson.h"

#include <QByteArray>
#include <QStringList>

#include <expected>

namespace pellix::share {

struct ShareNormalizedAgent {
    QString name;
    QString systemPrompt;
    QString avatarSystemImage;
    QString themeColorHex;
    std::optional<ShareModelSuggestion> modelSuggestion;
    QStringList suggestedTools;
    bool operator==(const ShareNormalizedAgent &) const = default;
};

struct ShareNormalizedPersona {
    QString name;
    QString systemPrompt;
    QString icon;
    QString colorHex;
    bool operator==(const ShareNormalizedPersona &) const = default;
};

struct ShareNormalizedPack {
    QString packName;
    QString displayName;
    QString description;
    QString author;
    QList<ShareNormalizedAgent> agents;
    QList<ShareNormalizedPersona> personas;
    std::optional<SharePackTeam> team;
    QStringList riskFlags;
    QStringList ignoredKeys;
    QStringList fileSuggestions;
    // Lists compare in order, so the same risk flags in another order make two packs unequal.
    bool operator==(const ShareNormalizedPack &) const = default;
};

// A transcript or decision record (summary only) or a cleaned pack.
struct OpenedShare {
    enum class Case { conversation, pack };
    Case which = Case::conversation;
    ShareKind conversationKind = ShareKind::transcript;
    QString title;
    QString createdAt;
    qint64 messageCount = 0;
    ShareNormalizedPack pack;

    // Ask here rather than reading conversationKind: for a pack that field may still hold its
    // transcript default, while this gives agentPack.
    ShareKind kind() const { return which == Case::pack ? ShareKind::agentPack : conversationKind; }
    // Compares the fields of both cases, whichever one is in use.
    bool operator==(const OpenedShare &) const = default;
};

namespace ShareReader {
std::expected<OpenedShare, ShareFormatError> read(const QByteArray &plaintext);
std::expected<ShareNormalizedPack, ShareFormatError> readPack(const QByteArray &plaintext);
std::expected<ShareNormalizedPack, ShareFormatError> readPack(const QString &text);

// Only space, tab, line feed and carriage return, at both ends.
QString trimmedText(const QString &s);
struct Cleaned {
    QString text;
    bool changed = false;
};
// Drops invisible and control characters; a single line folds runs of tabs and line breaks.
Cleaned cleanedText(const QString &s, bool singleLine);
bool isSymbolName(const QString &s);
bool isColorHex(const QString &s);
bool isModelId(const QString &s);
bool isToolName(const QString &s);
bool isTimestamp(const QString &s);
}  // namespace ShareReader

}  // namespace pellix::share
