#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>

namespace pellix::store {
class AgentProfile;
class CustomProvider;
class ModelContext;
}  // namespace pellix::store

namespace pellix::share {

// A received agent as it would be imported, with what the pack asked for and was not applied.
struct AgentPackPreview {
    enum class Severity { held, caution, info };
    struct Line {
        int id = 0;
        Severity severity = Severity::info;
        QString text;
        bool operator==(const Line &) const = default;
    };

    QString id;
    QString name;
    QString systemPrompt;
    int promptCharacterCount = 0;
    bool promptWasShortened = false;
    int webAddressCount = 0;
    std::optional<QString> suggestedProviderId;
    std::optional<QString> suggestedModel;
    std::optional<QString> suggestedEndpoint;
    std::optional<bool> toolsRequested;
    QString providerId;
    QString model;
    std::optional<QString> reusedProviderName;
    QString avatarSystemImage;
    QString themeColorHex;
    int ignoredFieldCount = 0;
    bool textWasCleaned = false;

    // Computed anew at each call.
    QList<Line> lines() const;
    bool operator==(const AgentPackPreview &) const = default;
};

struct AgentPackError {
    enum class Kind { unsupportedSchemaVersion, tooLarge, fileAccessDenied, unreadable };
    Kind kind = Kind::unreadable;
    qint64 value = 0;  // the file's schema version, or the limit in KB

    QString description() const;
    bool operator==(const AgentPackError &) const = default;
};

// One agent to and from a small JSON file. Import adds one agent with tools off and no tool
// servers; it never creates or changes a provider, an address or a key.
namespace AgentPackService {
inline constexpr qsizetype maxPackBytes = 262'144;
inline constexpr qsizetype maxPromptCharacters = 20'000;
inline const QString defaultAvatarSystemImage = QStringLiteral("person.crop.circle.fill");
inline const QString defaultThemeColorHex = QStringLiteral("#007AFF");
const QStringList &knownFieldNames();
const QStringList &knownProviderIds();

// True at the first scalar that is not ASCII "-", "." or a letter or digit.
bool hasBadAvatarCharacter(const QString &text);
// True at the first scalar that is not an ASCII hexadecimal digit.
bool hasBadHexDigit(const QString &text);
// The reader's acceptance: the given value when it passes, otherwise the default.
QString acceptedAvatarSystemImage(const QString &text);
QString acceptedThemeColorHex(const QString &text);

// The file's bytes and its name ("My_agent_-3F2A9C1B.json").
QByteArray packBytes(const store::AgentProfile &profile, const store::CustomProvider *customProvider);
QString exportFileName(const store::AgentProfile &profile);
// Written 0600 into the private export folder, replacing a file of that name; its path, or
// the sentence of what failed.
std::expected<QString, QString> exportFile(const store::AgentProfile &profile, const store::CustomProvider *customProvider);

// Reads only a regular file, at most one byte past the limit. Writes nothing to the store.
std::expected<AgentPackPreview, AgentPackError> inspect(const QString &path, store::ModelContext &context);
std::expected<AgentPackPreview, AgentPackError> inspect(const QByteArray &data, store::ModelContext &context);
// A new agent, not inserted: tools off, no tool servers, no companion.
std::shared_ptr<store::AgentProfile> makeProfile(const AgentPackPreview &preview);
// "https://" and "http://" occurrences, case-insensitive, at most 999.
int countWebAddresses(const QString &text);

struct CleanedText {
    QString text;
    bool removed = false;
    bool shortened = false;
};
CleanedText cleanText(const QString &text, qsizetype maxCharacters, bool multiline);
}  // namespace AgentPackService

}  // namespace pellix::share
