#include "Pellix_Mac/approot.h"

#include "memory/memorydigest.h"

#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"
#include "budget/aiconsentmanager.h"
#include "chat/chatsystemprompt.h"
#include "chat/chatviewmodelregistry.h"
#include "chatviews/chatmarkdownblockcache.h"
#include "chatviews/localmodeldownloads.h"
#include "knowledge/knowledgebaseservice.h"
#include "mathviews/mathviews.h"
#include "memory/memorydigest.h"
#include "providers/modelfetchservice.h"
#include "providers/openrouterpricebook.h"
#include "store/agentprofile.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/modelselection.h"
#include "store/ownedwork.h"
#include "text/textutil.h"
#include "toolsafety/promptguard.h"
#include "tools/toolregistry.h"
#include <QCoreApplication>
#include <QPointer>

namespace pellix::app {

namespace {

// The hosted widgets of later areas (hot keys, the ask panel, the kill switch, indexing,
// standing agents, the digest) are not in this build; their launch steps do nothing.
QCoro::Task<void> nothingToAwait() { co_return; }

}  // namespace

void AppRoot::installShell() {
    // 5. The shell: requests, store changes, hand-offs, the launch guard, the main window.
    m_center = std::make_unique<shell::AppNotificationCenter>();
    m_storeWatch = std::make_unique<shell::StoreWatch>(*m_context);
    m_draftHandoff = std::make_unique<shell::AgentsDraftHandoff>(*m_center);
    m_startup = std::make_unique<shell::AppStartup>(*m_center);
    shell::MainWindowServices windowServices;
    windowServices.storeWatch = m_storeWatch.get();
    windowServices.center = m_center.get();
    windowServices.defaults = m_defaults;
    windowServices.clock = m_clock;
    windowServices.draftHandoff = m_draftHandoff.get();
    windowServices.ownedWork = m_ownedWork.get();
    windowServices.hasWorkRuntime = false;  // Work Mode needs the account tier, which this build lacks
    chatwindow::ChatScreenServices screenServices;
    screenServices.modelFetch = m_modelFetch;
    screenServices.localModels = m_localModelDownloads.get();
    screenServices.defaults = m_defaults;
    screenServices.consent = m_consent;
    screenServices.center = m_center.get();
    screenServices.draftHandoff = m_draftHandoff.get();
    screenServices.onBranch = [this](std::shared_ptr<store::ChatThread> branch) {
        if (m_mainWindow) m_mainWindow->chatBranched(std::move(branch));
    };
    screenServices.formulas = m_formulas.get();
    // The read-aloud switch: the one speech output, made by the voice step.
    screenServices.readAloud.setVoiceModeEnabled = [this](bool on) {
        if (m_voice && m_voice->speech) m_voice->speech->setVoiceModeEnabled(on);
    };
    screenServices.readAloud.stop = [this] {
        if (m_voice && m_voice->speech) m_voice->speech->stop();
    };
    // The registry is made after the shell; read when a menu opens.
    screenServices.offeredTools = [this] { return m_tools ? m_tools->offeredBuiltIns() : QStringList{}; };
    m_markdownBlocks = std::make_shared<chatviews::ChatMarkdownBlockCache>();
    screenServices.markdownBlocks = m_markdownBlocks;
    m_attachmentPictures = std::make_shared<chatwindow::MacImageDecodingCache>();
    screenServices.attachmentPictures = m_attachmentPictures;
    // Chat screens open only after the constructor, once the chats' registry exists.
    windowServices.makeChatScreen = [this, screenServices](std::shared_ptr<store::ChatThread> thread,
                                                           std::optional<QString> scrollTo,
                                                           store::ModelContext &context) -> std::unique_ptr<QObject> {
        auto viewModel = m_chatViewModels->live(thread);
        return std::make_unique<chatwindow::MacChatView>(std::move(thread), context, std::move(scrollTo),
                                                         std::move(viewModel), screenServices);
    };
    windowServices.groupChatServices = [this] { return groupChatServices(); };
    m_mainWindow = std::make_unique<shell::MainWindowViewModel>(std::move(windowServices));
}

shell::LaunchServices AppRoot::makeLaunchServices() {
    shell::LaunchServices s;
    store::ModelContext *context = m_context.get();
    auto defaults = m_defaults;
    s.repairModelSelection = [context, defaults, names = m_localModelNames] {
        store::ModelSelection::repairOnce(*context, *defaults, names);
    };
    desktop::ComputerUseKillSwitch *killSwitch = m_toolApproval ? m_toolApproval->killSwitch.get() : nullptr;
    desktop::GlobalHotKeys *hotKeys = m_toolApproval ? m_toolApproval->hotKeys.get() : nullptr;
    s.setKillSwitchHook = [killSwitch](std::function<void()> onKill) {
        if (killSwitch) killSwitch->setOnKill(std::move(onKill));
    };
    s.fireKillSwitch = [killSwitch] {
        if (killSwitch) killSwitch->fire();
    };
    settings::ComputerUseSettingsViewModel *pane = m_toolApproval ? m_toolApproval->settingsPane.get() : nullptr;
    ToolApprovalServices *services = m_toolApproval.get();
    s.registerHotKey = [hotKeys, pane, services](shell::HotKeyID id, quint32 keyCode, quint32 modifiers, std::function<void()> action) {
        const int status =
            hotKeys ? hotKeys->registerHotKey(id, keyCode, modifiers, std::move(action)) : desktop::GlobalHotKeys::noDisplay;
        // The pane says so when the kill switch has no key; the panels name it when it has.
        if (pane && id == shell::HotKeyID::killSwitch) pane->setShortcutState(hotKeys && hotKeys->hasDisplay(), status == 0);
        if (services && id == shell::HotKeyID::killSwitch && status == 0) {
            services->batchPanel->model().setKillSwitchShortcut(toolapproval::ComputerUsePolicy::killSwitchKey);
            services->indicator->setKillSwitchShortcut(toolapproval::ComputerUsePolicy::killSwitchKey);
        }
        return status;
    };
    desktop::AskMyMacPanel *panel = m_toolApproval ? m_toolApproval->askPanel.get() : nullptr;
    s.installAskPanelContent = [this, panel] {
        if (panel) panel->setMakeContent([this, panel] { return makeQuickChat(panel); });
    };
    s.toggleAskPanel = [panel] {
        if (panel) panel->toggle();
    };
    auto book = m_priceBook;
    s.refreshPrices = [book]() -> QCoro::Task<void> {
        (void)co_await book->refreshIfAllowed(providers::OpenRouterPriceBook::Origin::background);
    };
    s.startKnowledgeIndex = [] {};
    s.rescanAllFolders = [] {};
    s.onTerminate = [](std::function<void()> block) {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, std::move(block));
    };
    s.runAgentsBoundTo = [](QString) { return nothingToAwait(); };
    s.runDueAgents = [] { return nothingToAwait(); };
    s.generateDigest = [digest = m_memory.digest, context = QPointer<store::ModelContext>(m_context.get())]() -> QCoro::Task<void> {
        if (digest) (void)co_await digest->generateAndStore(context, false);
    };
    return s;
}

std::unique_ptr<desktop::QuickChatViewModel> AppRoot::quickChat() { return makeQuickChat(nullptr); }

std::unique_ptr<desktop::QuickChatViewModel> AppRoot::makeQuickChat(desktop::AskMyMacPanel *panel) {
    desktop::QuickChatViewModel::Asker asker;
    // The default agent: the store's first, or a new "Assistant".
    asker.resolveDefaultAgent = [context = QPointer<store::ModelContext>(m_context.get())] {
        std::shared_ptr<store::AgentProfile> agent;
        if (context)
            if (auto rows = context->fetch(store::FetchDescriptor<store::AgentProfile>()); rows && !rows->empty())
                agent = rows->front();
        if (!agent && context) {
            agent = store::AgentProfile::make();
            agent->setId(text::makeUUIDString());
            agent->setName(QStringLiteral("Assistant"));
            agent->setSystemPrompt(QStringLiteral("You are a helpful AI assistant."));
            agent->setAvatarSystemImage(QStringLiteral("person.crop.circle.fill"));
            agent->setProviderId(QStringLiteral("openai"));
            agent->setThemeColorHex(QStringLiteral("#007AFF"));
            context->insert(agent);
            (void)context->save();
        }
        if (!agent) return desktop::QuickChatViewModel::Agent{};
        return desktop::QuickChatViewModel::Agent{agent->providerId(), agent->model(), agent->systemPrompt()};
    };
    asker.ask = [completion = m_memoryCompletion, consent = m_consent, knowledge = m_knowledge,
                 context = QPointer<store::ModelContext>(m_context.get())](
                    QString question, desktop::QuickChatViewModel::Agent agent,
                    std::optional<QString> knowledgeBaseId)
        -> QCoro::Task<std::expected<desktop::QuickChatViewModel::Answer, QString>> {
        // Nothing goes to a cloud provider before the user agreed to it.
        if (consent && consent->isCloudProvider(agent.providerId) && !consent->hasConsented())
            co_return std::unexpected(QStringLiteral("Cloud AI needs your consent first (Settings › Privacy & Data)."));
        if (!completion) co_return std::unexpected(QStringLiteral("No model service is configured."));
        // Grounded: the base's best six excerpts join the instructions, fenced as untrusted text.
        QString instructions = agent.systemPrompt;
        QList<chat::KnowledgeCitation> citations;
        if (knowledgeBaseId) {
            const auto base = context ? store::liveModel<store::KnowledgeBase>(*context, *knowledgeBaseId) : nullptr;
            if (!knowledge || !base) co_return std::unexpected(QStringLiteral("That knowledge base no longer exists."));
            auto searching = knowledge->search(question, *knowledgeBaseId, base->embeddingProvider(), 6, context, {});
            const auto results = co_await std::move(searching);
            constexpr float floor = 0.2f;
            citations = chat::KnowledgeServices::citations(results, floor);
            const PromptGuard guard{PromptGuard::makeBoundary(), 60000};
            instructions = chat::ChatSystemPrompt::assemble(agent.systemPrompt, QString(),
                                                            chat::KnowledgeServices::contextBlock(results, floor), false,
                                                            guard, std::nullopt, {}, std::nullopt)
                               .value_or(agent.systemPrompt);
        }
        QString reply, failure;
        try {
            auto task = completion(agent.providerId, agent.model, instructions, question);
            reply = co_await std::move(task);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("The model request failed.");
        }
        if (!failure.isEmpty()) co_return std::unexpected(failure);
        co_return desktop::QuickChatViewModel::Answer{reply, citations};
    };
    desktop::QuickChatViewModel::Hooks hooks;
    hooks.onNewChat = [this] {
        Q_EMIT raiseRequested();
        m_center->post(shell::AppNotifications::macNewChatRequested);
    };
    hooks.onOpenPellix = [this, panel] {
        if (panel) panel->hide();
        Q_EMIT raiseRequested();
    };
    hooks.onQuit = [] { QCoreApplication::quit(); };
    if (panel) hooks.onDismiss = [panel] { panel->hide(); };
    return std::make_unique<desktop::QuickChatViewModel>(m_context.get(), m_defaults, std::move(asker), std::move(hooks));
}

}  // namespace pellix::app
