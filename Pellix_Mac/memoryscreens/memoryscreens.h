/*
 * Keeps one bundle of services and builds the memory section's view models from it, handing each
 * constructor just the handles it takes. The make methods are const and return a fresh object per
 * call, so two calls give two independent screens. The browser and settings screens also receive a
 * maker function, through which they create add-memory sheets without knowing this class.
 */
#pragma once

#include "Pellix_Mac/memoryscreens/addmemoryviewmodel.h"
#include "Pellix_Mac/memoryscreens/knowledgebasesviewmodel.h"
#include "Pellix_Mac/memoryscreens/memorybrowserviewmodel.h"
#include "Pellix_Mac/memoryscreens/memorymapviewmodel.h"
#include "Pellix_Mac/memoryscreens/memorysettingsviewmodel.h"

#include <memory>

namespace pellix::memoryscreens {

struct MemoryScreenServices {
    std::shared_ptr<memory::VectorMemoryService> memory;
    std::shared_ptr<embedding::EmbeddingService> embedding;
    std::shared_ptr<memory::MemoryExtractionService> extraction;
    std::shared_ptr<memory::MemoryDigestService> digest;
    std::shared_ptr<knowledge::KnowledgeBaseService> knowledge;
    // Raw pointers here and in watchedFolders own nothing, unlike the shared_ptr members: whoever
    // fills the struct keeps both objects alive.
    store::ModelContext *context = nullptr;  // the window's store context
    knowledge::KnowledgeIndexCoordinator *watchedFolders = nullptr;
    std::function<QCoro::Task<QStringList>(QString providerId, std::optional<QString> baseURL)> fetchModels;
};

// Makes the memory section's screens and sheets over the application's services; the caller
// owns what it makes.
class MemoryScreens {
public:
    explicit MemoryScreens(MemoryScreenServices services) : m_services(std::move(services)) {}
    std::unique_ptr<AddMemoryViewModel> makeAddMemory() const {
        return std::make_unique<AddMemoryViewModel>(m_services.memory, m_services.context);
    }
    std::unique_ptr<MemoryBrowserViewModel> makeBrowser() const {
        return std::make_unique<MemoryBrowserViewModel>(
            MemoryBrowserViewModel::Services{m_services.memory, m_services.context, addMemoryMaker()});
    }
    std::unique_ptr<KnowledgeBasesViewModel> makeKnowledgeBases() const {
        return std::make_unique<KnowledgeBasesViewModel>(
            KnowledgeBasesViewModel::Services{m_services.knowledge, m_services.embedding, m_services.context,
                                              m_services.watchedFolders});
    }
    std::unique_ptr<MemoryMapViewModel> makeMap() const { return std::make_unique<MemoryMapViewModel>(m_services.context); }
    std::unique_ptr<MemorySettingsViewModel> makeSettings() const {
        // The braces fill Services by position, so this order must follow the field order declared
        // in MemorySettingsViewModel::Services.
        return std::make_unique<MemorySettingsViewModel>(MemorySettingsViewModel::Services{
            m_services.memory, m_services.embedding, m_services.extraction, m_services.digest, m_services.context,
            addMemoryMaker(), m_services.fetchModels});
    }

private:
    // Captures a copy of the bundle instead of this, so a screen can go on calling the maker after
    // the MemoryScreens object is gone.
    std::function<std::unique_ptr<AddMemoryViewModel>()> addMemoryMaker() const {
        return [services = m_services] { return std::make_unique<AddMemoryViewModel>(services.memory, services.context); };
    }

    MemoryScreenServices m_services;
};

}  // namespace pellix::memoryscreens
