/*
 * Assembles the application shell: the notification center, the store watch, the main window, the
 * launch steps and the quick chat. Most of the work is filling structs of callbacks, which the
 * window, the chat screens and the launch code call later. Some callbacks read a member of the
 * root when they run, so they find objects made after the shell; others capture a pointer or value
 * now and need it to exist already. The chat services are completed first, then copied into the
 * window services, which are finally moved into the main window.
 */
#include "Pellix_Mac/approot.h"
#include "account/plusruntime.h"
#include "includedai/includedaihost.h"
#include "Pellix_Mac/meetingscreens/meetingscreens.h"
#include "Pellix_Mac/memoryscreens/memoryscreens.h"
#include "Pellix_Mac/approotimages.h"

#include "imagegen/generatedimagestore.h"
#include "memory/memorydigest.h"
#include "sharedviews/knowledgesources.h"

#include "Pellix_Mac/approotagents.h"
#include "agents/agentfailure.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"
#include "Pellix_Mac/shell/voiceconversationlauncher.h"
#include "budget/aiconsentmanager.h"
#include "chat/chatviewmodelregistry.h"
#include "chatviews/chatcodeblock.h"
#include "chatviews/chatmarkdownblockcache.h"
#include "chatviews/localmodeldownloads.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "mathviews/mathviews.h"
#include "providers/modelfetchservice.h"
#include "providers/openrouterpricebook.h"
#include "speech/pocketsphinxengine.h"
#include "store/agentprofile.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "voiceviews/voicemodescreenmodel.h"
#include "store/modelliveness.h"
#include "store/modelselection.h"
#include "store/ownedwork.h"
#include "studio/translatorviewmodel.h"
#include "tools/toolregistry.h"
#include <QCoreApplication>
#include <QPointer>

namespace pellix::app {

// Runs after the store, the image services and the clock exist, because it uses them directly. The
// center comes before the draft hand-off and the startup object, which keep working through it,
// and the main window comes last because it consumes everything gathered here.
void AppRoot::installShell() {
    // 5. The shell: requests, store changes, hand-offs, the launch guard, the main window.
    m_center = std::make_unique<shell::AppNotificationCenter>();
    m_storeWatch = std::make_unique<shell::StoreWatch>(*m_context);
    followCustomProviderAddresses();
    m_draftHandoff = std::make_unique<shell::AgentsDraftHandoff>(*m_center);
    m_startup = std::make_unique<shell::AppStartup>(*m_center);
    shell::MainWindowServices windowServices;
    windowServices.storeWatch = m_storeWatch.get();
    windowServices.center = m_center.get();
    windowServices.defaults = m_defaults;
    windowServices.clock = m_clock;
    // The lock is held weakly, and a lock controller that is gone or was never made reads as
    // unlocked.
    windowServices.isLocked = [lock = std::weak_ptr(m_appLock)] {
        const auto controller = lock.lock();
        return controller && controller->isLocked();
    };
    windowServices.draftHandoff = m_draftHandoff.get();
    windowServices.ownedWork = m_ownedWork.get();
    windowServices.deleteGeneratedImageFile = [images = m_images->store](const QString &fileName) { images->remove(fileName); };
    windowServices.workVisibility = makeWorkVisibility();
    windowServices.hasWorkRuntime = true;
    // Evaluated once, here: a later change of the switch does not reach the window through this
    // field. The two Work callbacks below differ, as they read their member at each call and may
    // return null until it is set.
    windowServices.accountTierOn = m_plusHost && m_plusHost->switchOn();
    windowServices.workProjectsColumn = [this]() -> QObject * { return m_workColumn.get(); };
    windowServices.workDetail = [this]() -> QObject * { return m_workDetail.get(); };
    chatwindow::ChatScreenServices screenServices;
    screenServices.modelFetch = m_modelFetch;
    screenServices.savedServers = m_savedServers;
    screenServices.localModels = m_localModelDownloads.get();
    screenServices.defaults = m_defaults;
    screenServices.consent = m_consent;
    // The included provider's row and its title, redrawn as the provider's state changes.
    screenServices.includedPickerTitle = [picker = QPointer<includedai::IncludedAIPickerModel>(m_includedPicker.get())](
                                             const std::optional<QString> &selected) -> std::optional<QString> {
        // With the picker gone there is no title for the included provider, which is told apart
        // from an empty title by nullopt.
        return picker ? picker->title(selected) : std::nullopt;
    };
    screenServices.observeIncludedPicker = [picker = QPointer<includedai::IncludedAIPickerModel>(m_includedPicker.get())](
                                               QObject *receiver, std::function<void()> changed) {
        // The receiver is the context object, so the connection ends when it is destroyed. The
        // returned handle lets a caller disconnect earlier; without a picker it is an empty
        // connection.
        return picker ? QObject::connect(picker.data(), &includedai::IncludedAIPickerModel::changed, receiver, std::move(changed))
                      : QMetaObject::Connection();
    };
    screenServices.center = m_center.get();
    screenServices.draftHandoff = m_draftHandoff.get();
    // The main window is made at the end of this method, so the member is checked when a branch
    // happens and not captured now.
    screenServices.onBranch = [this](std::shared_ptr<store::ChatThread> branch) {
        if (m_mainWindow) m_mainWindow->chatBranched(std::move(branch));
    };
    screenServices.formulas = m_formulas.get();
    screenServices.openFeatureTips = [this] { Q_EMIT featureTipsRequested(); };
    // A citation of a watched folder's file is found beneath that folder's root, while it resolves.
    m_knowledgeSourceFiles = std::make_shared<sharedviews::KnowledgeSourceFiles>(
        [index = std::weak_ptr(m_knowledgeIndex)](const QString &folderId) -> std::optional<QString> {
            // The folder is looked up at each citation, so a folder removed since the answer was
            // written gives nullopt. The same result covers a missing coordinator and a root that
            // no longer resolves.
            const auto coordinator = index.lock();
            if (!coordinator) return std::nullopt;
            const auto folder = coordinator->folder(folderId);
            return folder ? folder->resolveURL() : std::nullopt;
        });
    screenServices.knowledgeFiles = m_knowledgeSourceFiles;
    screenServices.readAloud = readAloudOutput();
    // Dictation: the voice step's microphone and a recogniser that settles at every pause.
    screenServices.dictationSource = [this]() -> std::shared_ptr<voice::VoiceAudioSource> {
        // The voice step is optional, and so is its microphone factory; either one missing gives
        // the chat screen a null source.
        if (!m_voice || !m_voice->makeMicrophone) return nullptr;
        return m_voice->makeMicrophone();
    };
    screenServices.dictationEngine = []() -> std::shared_ptr<speech::TranscriptionEngine> {
        return std::make_shared<speech::PocketSphinxEngine>(true);
    };
    // The voice screen over the voice step's conversation start; the launcher's mark opens it at once.
    screenServices.makeVoiceScreen = [this](std::shared_ptr<store::ChatThread> thread,
                                            std::shared_ptr<store::AgentProfile> agent, std::vector<llm::LLMTool> tools,
                                            bool startImmediately) -> std::unique_ptr<voiceviews::VoiceModeScreenModel> {
        if (!m_voice) return nullptr;
        voiceviews::VoiceModeScreenModel::Hooks hooks;
        // The consent manager is captured as a member of the hook and not through the root, so the
        // hook carries what it needs by itself.
        hooks.grantConsent = [consent = m_consent] {
            if (consent) consent->grantConsent();
        };
        hooks.announce = &chatviews::announceForAccessibility;
        return std::make_unique<voiceviews::VoiceModeScreenModel>(
            m_voice->conversation(std::move(thread), std::move(agent), std::move(tools), startImmediately, m_context.get()),
            std::move(hooks));
    };
    screenServices.takeVoiceAutoStart = [this](const QString &threadId) {
        return shell::VoiceConversationLauncher::takeAutoStart(threadId, m_clock->now(), *m_defaults);
    };
    // The registry is made after the shell; read when a menu opens.
    screenServices.offeredTools = [this] { return m_tools ? m_tools->offeredBuiltIns() : QStringList{}; };
    // Both caches are held by the root and placed in the services every chat screen receives, so
    // the screens share one set of parsed blocks and one set of decoded pictures.
    m_markdownBlocks = std::make_shared<chatviews::ChatMarkdownBlockCache>();
    screenServices.markdownBlocks = m_markdownBlocks;
    m_attachmentPictures = std::make_shared<chatwindow::MacImageDecodingCache>();
    screenServices.attachmentPictures = m_attachmentPictures;
    // These four calls add to screenServices by reference and have to come before makeChatScreen
    // copies it below. installShareChatHooks takes the share flow's pointer at this moment, so
    // installShareScreens must have run earlier or the chat screens get a null flow.
    installImageStudioChatHooks(screenServices);
    installConnectorsChatHooks(screenServices);
    installShareChatHooks(screenServices);
    installAccountScreens(screenServices);
    // Chat screens open only after the constructor, once the chats' registry exists.
    windowServices.makeChatScreen = [this, screenServices](std::shared_ptr<store::ChatThread> thread,
                                                           std::optional<QString> scrollTo,
                                                           store::ModelContext &context) -> std::unique_ptr<QObject> {
        // The view model is fetched while thread still holds the chat; the next statement moves
        // thread away. Through the registry, a chat reopened in a new view can take up its
        // existing view model.
        auto viewModel = m_chatViewModels->live(thread);
        return std::make_unique<chatwindow::MacChatView>(std::move(thread), context, std::move(scrollTo),
                                                         std::move(viewModel), screenServices);
    };
    windowServices.makeMemoryScreen = [this](shell::MacMemoryDestination destination) -> std::unique_ptr<QObject> {
        if (destination == shell::MacMemoryDestination::browser) return m_memoryScreens->makeBrowser();
        if (destination == shell::MacMemoryDestination::graph) return m_memoryScreens->makeMap();
        if (destination == shell::MacMemoryDestination::knowledgeBases) return m_memoryScreens->makeKnowledgeBases();
        // The meetings screens are optional, so without them this destination falls through to
        // null, as does an unknown one. The memory screens are used unchecked and have to exist
        // before a window asks for any of theirs.
        if (destination == shell::MacMemoryDestination::meetings && m_meetingScreens) return m_meetingScreens->makeScreen();
        return nullptr;
    };
    windowServices.makeMemorySettings = [this]() -> std::unique_ptr<QObject> { return m_memoryScreens->makeSettings(); };
    windowServices.groupChatServices = [this] { return groupChatServices(); };
    // The translator is captured as it stands now, so each screen opened later gets a new view
    // model over the same translator.
    windowServices.makeTranslatorScreen = [translator = m_translator]() -> std::unique_ptr<QObject> {
        return std::make_unique<studio::TranslatorViewModel>(translator);
    };
    installChatLibrary(windowServices);
    // The services are moved in, so a callback added to windowServices after this line would reach
    // nobody. That is why installChatLibrary comes just before.
    m_mainWindow = std::make_unique<shell::MainWindowViewModel>(std::move(windowServices));
}

// Returns the launch steps as callbacks for the startup code to run in its own order; apart from
// collecting pointers, nothing is started here. Parts that may be missing are held as null, weak
// or guarded pointers, and their steps then do nothing.
shell::LaunchServices AppRoot::makeLaunchServices() {
    shell::LaunchServices s;
    store::ModelContext *context = m_context.get();
    auto defaults = m_defaults;
    s.repairModelSelection = [context, defaults, names = m_localModelNames] {
        store::ModelSelection::repairOnce(*context, *defaults, names);
    };
    // The desktop parts all come from the tool approval services. They are captured as plain
    // pointers, so those services have to be installed before this call and outlive the callbacks.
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
        // Without the hot key service the result is noDisplay, the same status type a real
        // registration returns, so the caller handles both cases alike.
        const int status =
            hotKeys ? hotKeys->registerHotKey(id, keyCode, modifiers, std::move(action)) : desktop::GlobalHotKeys::noDisplay;
        // The pane says so when the kill switch has no key; the panels name it when it has.
        if (pane && id == shell::HotKeyID::killSwitch) pane->setShortcutState(hotKeys && hotKeys->hasDisplay(), status == 0);
        // The panels name the shortcut only after it was really registered. On a failure they are
        // left as they were and do not advertise a key that does nothing.
        if (services && id == shell::HotKeyID::killSwitch && status == 0) {
            services->batchPanel->model().setKillSwitchShortcut(toolapproval::ComputerUsePolicy::killSwitchKey);
            services->indicator->setKillSwitchShortcut(toolapproval::ComputerUsePolicy::killSwitchKey);
        }
        return status;
    };
    desktop::AskMyMacPanel *panel = m_toolApproval ? m_toolApproval->askPanel.get() : nullptr;
    s.installAskPanelContent = [this, panel] {
        // The panel gets a maker and not a finished view model. The maker passes the panel on, so
        // that the quick chat's hooks can hide it.
        if (panel) panel->setMakeContent([this, panel] { return makeQuickChat(panel); });
    };
    s.toggleAskPanel = [panel] {
        if (panel) panel->toggle();
    };
    auto book = m_priceBook;
    // The captured book lives in the callable and not in the coroutine's frame, so the callable
    // has to stay alive until the task ends. The same holds for the other coroutine lambdas in
    // this method.
    s.refreshPrices = [book]() -> QCoro::Task<void> {
        co_await book->refreshIfAllowed(providers::OpenRouterPriceBook::Origin::background);
    };
    const std::weak_ptr<knowledge::KnowledgeIndexCoordinator> index = m_knowledgeIndex;
    s.startKnowledgeIndex = [index, context] {
        if (const auto live = index.lock()) live->start(*context);
    };
    s.rescanAllFolders = [index] {
        if (const auto live = index.lock()) live->rescanAll();
    };
    // The application object is the receiver, so the block is tied to no window and runs as the
    // event loop is about to end.
    s.onTerminate = [](std::function<void()> block) {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, std::move(block));
    };
    // Standing agents: the due ones at launch, then the scheduler while the app runs; a changed
    // watched folder runs the agents bound to it.
    const std::weak_ptr<agents::StandingAgentRunner> standing = m_agents ? m_agents->standing : nullptr;
    const QPointer<store::ModelContext> agentContext = m_context.get();
    s.runAgentsBoundTo = [standing, agentContext](QString folderId) -> QCoro::Task<void> {
        if (auto runner = standing.lock()) {
            auto running = runner->runAgentsBoundTo(folderId, agentContext);
            // The strong pointer is needed only to create the task. Dropping it before the await
            // means this step does not keep the runner alive through a long run, and the root can
            // let go of it when the app quits.
            runner.reset();
            co_await std::move(running);
        }
    };
    // The launch work may outlive the agents when the app quits early.
    const QPointer<agents::StandingAgentScheduler> scheduler = m_agents ? m_agents->scheduler.get() : nullptr;
    s.runDueAgents = [standing, agentContext, scheduler]() -> QCoro::Task<void> {
        if (auto runner = standing.lock()) {
            auto running = runner->runDueAgents(agentContext);
            runner.reset();
            co_await std::move(running);
        }
        // The scheduler starts only after the due agents have finished, so the two do not overlap
        // at launch. The guarded pointer is tested after the await, since the scheduler may have
        // been destroyed meanwhile. It starts even when there was no runner to lock.
        if (scheduler) scheduler->start();
    };
    s.generateDigest = [digest = m_memory.digest, context = QPointer<store::ModelContext>(m_context.get())]() -> QCoro::Task<void> {
        // The digest service is optional; without it the task completes at once.
        if (digest) co_await digest->generateAndStore(context, false);
    };
    return s;
}

// Without a panel the quick chat has nothing to hide: its open hook only raises the window and its
// dismiss hook stays unset.
std::unique_ptr<desktop::QuickChatViewModel> AppRoot::quickChat() { return makeQuickChat(nullptr); }

// Builds a quick chat whose agent and answers come through callbacks, so the view model needs no
// knowledge of the agents' services. The panel may be null; when given, it is captured as a plain
// pointer and has to outlive the view model.
std::unique_ptr<desktop::QuickChatViewModel> AppRoot::makeQuickChat(desktop::AskMyMacPanel *panel) {
    desktop::QuickChatViewModel::Asker asker;
    const QPointer<store::ModelContext> context = m_context.get();
    // The default agent: the store's first, or a new "Assistant".
    asker.resolveDefaultAgent = [context] {
        if (!context) return desktop::QuickChatViewModel::Agent{};
        const auto agent = agents::QuickAskService::resolveDefaultAgent(*context);
        return desktop::QuickChatViewModel::Agent{agent->providerId(), agent->model(), agent->systemPrompt()};
    };
    // One call through the consent and the monthly cap; grounded, the base's best excerpts are
    // fenced into the instructions.
    asker.ask = [services = m_agents ? m_agents->quickAsk : agents::QuickAskService::Services{}, context](
                    QString question, desktop::QuickChatViewModel::Agent agent,
                    std::optional<QString> knowledgeBaseId)
        -> QCoro::Task<std::expected<desktop::QuickChatViewModel::Answer, QString>> {
        // A throwaway profile carries the three values the view model kept, because the ask
        // service wants a profile. It is not inserted into the context here, so the question
        // leaves no new agent in the store.
        auto profile = store::AgentProfile::make();
        profile->setProviderId(agent.providerId);
        profile->setModel(agent.model);
        profile->setSystemPrompt(agent.systemPrompt);
        std::shared_ptr<store::KnowledgeBase> base;
        if (knowledgeBaseId) {
            // The base is looked up by id at the time of asking, since it may have been deleted
            // after it was chosen. A missing base, or a missing context, ends the call here,
            // before any model is asked, and does not fall back to an ungrounded answer.
            base = context ? store::liveModel<store::KnowledgeBase>(*context, *knowledgeBaseId) : nullptr;
            if (!base) co_return std::unexpected(QStringLiteral("That knowledge base no longer exists."));
        }
        std::optional<desktop::QuickChatViewModel::Answer> answer;
        std::exception_ptr failure;
        try {
            if (base) {
                // The question, the profile and the base live in this coroutine's frame, so they
                // last until the awaited answer arrives.
                auto asking = agents::QuickAskService::ask(question, *profile, *base, context, services);
                auto grounded = co_await std::move(asking);
                answer = desktop::QuickChatViewModel::Answer{grounded.text, grounded.citations};
            } else {
                auto asking = agents::QuickAskService::ask(question, *profile, services);
                auto asked = co_await std::move(asking);
                // An ungrounded answer has an empty list of citations.
                answer = desktop::QuickChatViewModel::Answer{std::move(asked), {}};
            }
        } catch (...) {
            // The exception is kept and turned into text after the handler. Callers thus get a
            // failed ask as the error side of the result, the same way as the missing base above.
            failure = std::current_exception();
        }
        if (failure) co_return std::unexpected(agents::failureDescription(failure));
        // Without a failure one of the two branches has set the answer, so reading it here is
        // valid.
        co_return std::move(*answer);
    };
    desktop::QuickChatViewModel::Hooks hooks;
    // The window is raised before the request is posted, so the new chat opens in a window already
    // asked to the front.
    hooks.onNewChat = [this] {
        Q_EMIT raiseRequested();
        m_center->post(shell::AppNotifications::macNewChatRequested);
    };
    hooks.onOpenPellix = [this, panel] {
        // The panel is hidden first, so it does not stay over the main window that is being
        // raised.
        if (panel) panel->hide();
        Q_EMIT raiseRequested();
    };
    hooks.onQuit = [] { QCoreApplication::quit(); };
    // Set only for a panel, so the view model can tell from the empty hook that there is nothing
    // to dismiss.
    if (panel) hooks.onDismiss = [panel] { panel->hide(); };
    return std::make_unique<desktop::QuickChatViewModel>(m_context.get(), m_defaults, std::move(asker), std::move(hooks));
}

}  // namespace pellix::app
