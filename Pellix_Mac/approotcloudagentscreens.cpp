#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotcloudagents.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "cloudagentviews/agentsscreens.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace pellix::app {

// The settings' agents category over the host's runtime (none without the account tier): its
// row follows the feature's visibility; links go to the desktop's https handler once confirmed.
void AppRoot::installCloudAgentScreens() {
    std::shared_ptr<cloudagents::AgentsRuntime> runtime = m_cloudAgents ? m_cloudAgents->host->runtime() : nullptr;
    cloudagentviews::AgentsScreens::Hooks hooks{
        .opener = cloudagentviews::AgentsURLOpener(),
        .copy = [](const QString &text) {
            if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        },
    };
    m_cloudAgentScreens = std::make_unique<cloudagentviews::AgentsScreens>(runtime, std::move(hooks));
    if (!runtime || !m_mainWindow) return;
    const QPointer<shell::MainWindowViewModel> window(m_mainWindow.get());
    const std::weak_ptr<cloudagents::AgentsRuntime> weak = runtime;
    const auto follow = [window, weak] {
        const auto r = weak.lock();
        if (window && r) window->setAgentsVisible(r->visible());
    };
    QObject::connect(runtime.get(), &cloudagents::AgentsRuntime::visibleChanged, m_mainWindow.get(), follow);
    follow();
}

QObject *AppRoot::cloudAgentScreensObject() const { return m_cloudAgentScreens.get(); }

}  // namespace pellix::app
