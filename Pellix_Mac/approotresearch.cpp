#include "Pellix_Mac/approot.h"

#include "agents/quickaskservice.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "mcp/websearchmcp.h"
#include "memory/memoryextractionservice.h"
#include "research/researchcoordinator.h"
#include "researchviews/researchscreenmodel.h"
#include "store/agentprofile.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

namespace pellix::app {

void AppRoot::installResearch() {
    // One coordinator over the main context: reports in "research" beside the store file, web
    // pages through the same guarded web tool the chats use, knowledge bases through the one
    // knowledge service, and every model call through the memory's completion, which applies
    // consent and the monthly cap.
    research::ResearchCoordinator::Dependencies d;
    d.knowledge = m_knowledge;
    d.defaults = m_defaults;
    // The cap is built with the settings panes, after this; it is read at each check.
    d.monthSpend = [this] { return m_budgetGate ? m_budgetGate->currentSpend() : 0.0; };
    d.webSources = [transport = m_transport]() -> std::shared_ptr<research::ResearchSourceProvider> {
        mcp::WebSearchMCP::Options web;
        web.transport = transport;
        return std::make_shared<research::WebResearchSourceProvider>(web);
    };
    if (auto extraction = m_memory.extraction) {
        // A cancelled run's stop ends the model call in flight.
        d.completion = [extraction](QString providerId, QString model, QString system, QString user,
                                    std::stop_token stop) {
            return extraction->runCompletion(std::move(providerId), std::move(model), std::move(system),
                                             std::move(user), std::move(stop));
        };
    }
    m_research = std::make_unique<research::ResearchCoordinator>(
        research::ResearchStore(research::ResearchStore::defaultDirectory(m_container->path())), std::move(d),
        m_context.get());

    // The screen runs with the default agent's model, asked at each use.
    researchviews::ResearchScreenModel::Dependencies screen;
    screen.coordinator = m_research.get();
    screen.context = m_context.get();
    screen.consent = m_consent.get();
    screen.defaultModel = [context = m_context.get()]() -> std::optional<researchviews::ResearchScreenModel::Model> {
        const auto agent = agents::QuickAskService::resolveDefaultAgent(*context);
        if (!agent) return std::nullopt;
        return researchviews::ResearchScreenModel::Model{agent->providerId(), agent->model()};
    };
    screen.hasWatchedFolder = [index = m_knowledgeIndex](const QString &id) {
        return index && index->folderForKnowledgeBase(id).has_value();
    };
    m_researchScreen = std::make_unique<researchviews::ResearchScreenModel>(std::move(screen));
}

QObject *AppRoot::researchScreenObject() const { return m_researchScreen.get(); }

}  // namespace pellix::app
