#pragma once

#include "backup/rowentities.h"
#include "text/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>


namespace pellix::store {
struct EntityDescription;
}

namespace pellix::backup {

// The backup row of one stored record: every non-optional property always, an optional one only
// when it holds a value (never null), dates as BackupRow::millis. Rows are also the plaintext
// the sync gateway starts from. They read the record and never change or fail.
text::Json backupRow(const store::ChatThread &thread);
// threadId is the caller's: the export passes the message's thread, a restore comparison "".
text::Json backupRow(const store::ChatMessage &message, const QString &threadId);
text::Json backupRow(const store::AgentProfile &agent);
text::Json backupRow(const store::CustomProvider &provider);
// command, every argument and the endpoint pass through the redactor with knownSecrets (this
// device's keys and MCP environment values) and the server's own environment values, since
// tokens often sit in them; the environment itself is never written.
text::Json backupRow(const store::MCPServerConfig &server, const QStringList &knownSecrets);
text::Json backupRow(const store::MemoryEntry &memory);
text::Json backupRow(const store::KnowledgeBase &base);
text::Json backupRow(const store::KnowledgeChunk &chunk);
text::Json backupRow(const store::Persona &persona);
text::Json backupRow(const store::SavedPrompt &prompt);
text::Json backupRow(const store::StandingAgent &agent);
text::Json backupRow(const store::AutonomousAgentRun &run);
text::Json backupRow(const store::AutonomousAgentStep &step);

// Reads the bytes of an image file by its bare name (the record's safeFileName); nothing when it
// cannot or should not (not a regular file, beyond the row limit).
using ImageFileBytes = std::function<std::optional<QByteArray>(const QString &safeFileName)>;
// "pngBase64" only with includeImages: the inline bytes, or else, for records whose bytes live
// only in the image folder (stores from before inline bytes), the file's through fileBytes.
text::Json backupRow(const store::GeneratedImageRecord &image, bool includeImages,
                     const ImageFileBytes &fileBytes = {});

// The rows of a page of messages, in page order: a message without a thread gives no row, every
// other one (archived branches and variants included) its row with its thread's id.
std::vector<text::Json> messageRows(const std::vector<std::shared_ptr<store::ChatMessage>> &page);

// The stored properties each entity's row leaves out on purpose (vectors, the MCP environment,
// relationship columns); every other stored property is written by its row.
QStringList propertiesLeftOutOfRows(const QString &entityName);
// Every column of the entity's table that its row does not write: those properties, pk and the
// folded copies the store keeps beside searched texts ("<field>Folded") and the term statistics
// beside ranked ones ("<field>Terms").
QStringList columnsLeftOutOfRows(const store::EntityDescription &entity);

}  // namespace pellix::backup
