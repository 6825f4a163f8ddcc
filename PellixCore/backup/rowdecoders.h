#pragma once

#include "backup/rowentities.h"
#include "text/json.h"

#include <memory>


namespace pellix::backup {

// Lenient decoders of backup rows into new, detached entities (in no context, linked to
// nothing): only the identity is required ("id" a non-empty string; a step also "runId", a chunk
// "knowledgeBaseId", as strings); every other absent or mistyped value takes its default, and
// nothing is range-checked, parsed or looked up. Null means the row was refused.
std::shared_ptr<store::GeneratedImageRecord> imageFromBackupRow(const text::Json &row);
std::shared_ptr<store::AutonomousAgentStep> stepFromBackupRow(const text::Json &row);
std::shared_ptr<store::AutonomousAgentRun> runFromBackupRow(const text::Json &row);
std::shared_ptr<store::StandingAgent> standingAgentFromBackupRow(const text::Json &row);

std::shared_ptr<store::SavedPrompt> promptFromBackupRow(const text::Json &row);
std::shared_ptr<store::Persona> personaFromBackupRow(const text::Json &row);
std::shared_ptr<store::KnowledgeChunk> chunkFromBackupRow(const text::Json &row);
std::shared_ptr<store::KnowledgeBase> knowledgeBaseFromBackupRow(const text::Json &row);
// No vector and an empty embedder name: vectors are made again after a restore.
std::shared_ptr<store::MemoryEntry> memoryFromBackupRow(const text::Json &row);
// Brings a stored entry up to date from a row: tags, updatedAt, category, importance,
// lastAccessedAt, accessCount, isPinned, relatedEntryIds and summary, as decoded (defaults
// included); a refused row changes nothing. The entry keeps its vector and embedder.
void mergeMemoryFromBackupRow(const text::Json &row, store::MemoryEntry &existing);

std::shared_ptr<store::AgentProfile> agentFromBackupRow(const text::Json &row);
// A restored server has an empty environment.
std::shared_ptr<store::MCPServerConfig> mcpServerFromBackupRow(const text::Json &row);
std::shared_ptr<store::CustomProvider> customProviderFromBackupRow(const text::Json &row);

// Not linked to a thread; "threadId" is the restore loop's to read.
std::shared_ptr<store::ChatMessage> messageFromBackupRow(const text::Json &row);
// Writes every thread field of the row onto the thread, each through its setter; id, createdAt
// and the messages are left alone. A missing title or mode keeps the thread's; every other
// missing optional is cleared, a missing isPinned is false.
void applyBackupRow(store::ChatThread &thread, const text::Json &row);

}  // namespace pellix::backup
