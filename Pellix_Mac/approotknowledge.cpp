#include "Pellix_Mac/approot.h"

#include "documenttext/documenttextextractor.h"
#include "knowledge/knowledgebaseservice.h"

namespace pellix::app {

void AppRoot::installKnowledge() {
    // Knowledge bases over the embedding service, attached to threads in the settings; picked
    // documents are read by the document reader. No base has a watched folder until the folder
    // coordinator fills the lookup.
    knowledge::KnowledgeBaseService::Dependencies d;
    d.embedding = m_embedding;
    d.defaults = m_defaults;
    d.extractor = [](const QString &path) { return documenttext::DocumentTextExtractor::extract(path); };
    m_knowledge = std::make_shared<knowledge::KnowledgeBaseService>(std::move(d));
}

}  // namespace pellix::app
