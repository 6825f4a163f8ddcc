#pragma once

// The stored entities that have backup rows, declared for the row headers.
namespace pellix::store {
class AgentProfile;
class AutonomousAgentRun;
class AutonomousAgentStep;
class ChatMessage;
class ChatThread;
class CustomProvider;
class GeneratedImageRecord;
class KnowledgeBase;
class KnowledgeChunk;
class MCPServerConfig;
class MemoryEntry;
class Persona;
class SavedPrompt;
class StandingAgent;
}  // namespace pellix::store
