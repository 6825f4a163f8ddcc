/*
 * Gives the window the factories for its global search sheet, folders sheet and model comparison
 * screen. Nothing is built at install time: a call makes a new object and hands its ownership to
 * the caller. The factories reach back into the root for its context, keychain and fetch service,
 * so they must not be called after the root is gone.
 */
#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/chatlibrary/chatfolderssheet.h"
#include "Pellix_Mac/chatlibrary/globalsearchsheet.h"
#include "Pellix_Mac/chatlibrary/macmodelcomparisonview.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "platform/keychainmanager.h"
#include "providerdefaults/providerkey.h"
#include "providers/modelfetchservice.h"
#include "store/modelcontext.h"
#include "studio/modelcomparisonviewmodel.h"

namespace pellix::app {

void AppRoot::installChatLibrary(shell::MainWindowServices &windowServices) {
    // The search runs on the window's context, on the UI thread.
    windowServices.makeGlobalSearchSheet = [this](std::function<void(const knowledge::GlobalSearchResult &)> onSelect,
                                                  std::function<void()> onDismiss) -> std::unique_ptr<QObject> {
        auto sheet = std::make_unique<chatlibrary::GlobalSearchSheet>(*m_context, std::move(onSelect));
        // The sheet is also the connection's context object, so the callback is dropped together
        // with the sheet and cannot fire after it.
        QObject::connect(sheet.get(), &chatlibrary::GlobalSearchSheet::dismissed, sheet.get(), std::move(onDismiss));
        return sheet;
    };
    windowServices.makeFoldersSheet = [this](std::function<void()> onDismiss) -> std::unique_ptr<QObject> {
        auto sheet = std::make_unique<chatlibrary::ChatFoldersSheet>(*m_context);
        QObject::connect(sheet.get(), &chatlibrary::ChatFoldersSheet::dismissed, sheet.get(), std::move(onDismiss));
        return sheet;
    };
    // One screen and view model per comparison thread; keys are read off the UI thread.
    windowServices.makeComparisonScreen = [this](std::shared_ptr<store::ChatThread> thread,
                                                 store::ModelContext &context) -> std::unique_ptr<QObject> {
        chatlibrary::ComparisonScreenServices services;
        // The shared pointer keeps the key storage alive for a read that is still running when the
        // screen closes.
        services.readKey = [keychain = std::shared_ptr<platform::SecretStorage>(m_keychain)](QString providerId) {
            return providers::readProviderAPIKey(keychain, std::move(providerId));
        };
        // Held weakly, so an open comparison screen does not prolong the fetch service's life.
        services.fetchModels = [fetch = std::weak_ptr<providers::ModelFetchService>(m_modelFetch)](
                                   QString providerId, QString apiKey) -> QCoro::Task<QStringList> {
            // Locked before the first suspension: the local pointer then keeps the service alive
            // until the fetch ends. If the service is already gone, the screen gets an empty list
            // instead of an error.
            const auto service = fetch.lock();
            if (!service) co_return QStringList{};
            co_return co_await service->fetchModels(std::move(providerId), std::move(apiKey), std::nullopt);
        };
        // The screen works on the context passed in by the caller, not on m_context as the two
        // sheets do.
        return std::make_unique<chatlibrary::MacModelComparisonView>(makeModelComparison(std::move(thread)), context,
                                                                     std::move(services));
    };
}

}  // namespace pellix::app
