#include "store/pellixschema.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/customprovider.h"
#include "store/generatedimagerecord.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/standingagent.h"

#include <algorithm>

namespace pellix::store {

const Schema &pellixSchemaV11() {
    static Schema schema = [] {
        Schema s;
        s.version = 11;
        s.entities = {
            const_cast<EntityDescription *>(&ChatThread::description()),
            const_cast<EntityDescription *>(&ChatMessage::description()),
            const_cast<EntityDescription *>(&AgentProfile::description()),
            const_cast<EntityDescription *>(&AutonomousAgentRun::description()),
            const_cast<EntityDescription *>(&AutonomousAgentStep::description()),
            const_cast<EntityDescription *>(&CustomProvider::description()),
            const_cast<EntityDescription *>(&GeneratedImageRecord::description()),
            const_cast<EntityDescription *>(&KnowledgeBase::description()),
            const_cast<EntityDescription *>(&KnowledgeChunk::description()),
            const_cast<EntityDescription *>(&MCPServerConfig::description()),
            const_cast<EntityDescription *>(&MemoryEntry::description()),
            const_cast<EntityDescription *>(&Persona::description()),
            const_cast<EntityDescription *>(&SavedPrompt::description()),
            const_cast<EntityDescription *>(&StandingAgent::description()),
        };
        // Backups read these in pages by createdAt (then id): each page starts at its key.
        for (auto *e : s.entities) {
            if (e == &AgentProfile::description() || e == &MCPServerConfig::description()) continue;
            const bool led = std::any_of(e->indexes.begin(), e->indexes.end(), [](const auto &columns) {
                return !columns.empty() && columns.front() == QStringLiteral("createdAt");
            });
            if (!led) e->indexes.push_back({QStringLiteral("createdAt")});
        }
        s.relationships = {const_cast<RelationshipDescription *>(&ChatThread::messagesRelationship())};
        s.finish();
        return s;
    }();
    return schema;
}

}  // namespace pellix::store
