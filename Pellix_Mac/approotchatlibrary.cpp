#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/chatlibrary/chatfolderssheet.h"
#include "Pellix_Mac/chatlibrary/globalsearchsheet.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "store/modelcontext.h"

namespace pellix::app {

void AppRoot::installChatLibrary(shell::MainWindowServices &windowServices) {
    // The search runs on the window's context, on the UI thread.
    windowServices.makeGlobalSearchSheet = [this](std::function<void(const knowledge::GlobalSearchResult &)> onSelect,
                                                  std::function<void()> onDismiss) -> std::unique_ptr<QObject> {
        auto sheet = std::make_unique<chatlibrary::GlobalSearchSheet>(*m_context, std::move(onSelect));
        QObject::connect(sheet.get(), &chatlibrary::GlobalSearchSheet::dismissed, sheet.get(), std::move(onDismiss));
        return sheet;
    };
    windowServices.makeFoldersSheet = [this](std::function<void()> onDismiss) -> std::unique_ptr<QObject> {
        auto sheet = std::make_unique<chatlibrary::ChatFoldersSheet>(*m_context);
        QObject::connect(sheet.get(), &chatlibrary::ChatFoldersSheet::dismissed, sheet.get(), std::move(onDismiss));
        return sheet;
    };
}

}  // namespace pellix::app
