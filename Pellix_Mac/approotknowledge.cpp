#include "Pellix_Mac/approot.h"

#include "knowledge/knowledgebaseservice.h"

namespace pellix::app {

void AppRoot::installKnowledge() {
    // Knowledge bases over the embedding service, attached to threads in the settings. Picked
    // documents are read as UTF-8 text until the document reader is handed in, and no base
    // has a watched folder until the folder coordinator fills the lookup.
    knowledge::KnowledgeBaseService::Dependencies d;
    d.embedding = m_embedding;
    d.defaults = m_defaults;
    m_knowledge = std::make_shared<knowledge::KnowledgeBaseService>(std::move(d));
}

}  // namespace pellix::app
