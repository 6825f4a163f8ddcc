/*
 * Makes the application's actions callable by other programs over the session bus, from the
 * desktop search and from its own action form. The install step fills a catalogue that maps each
 * intent's type name to a function that performs it, and each entity type to a pair of queries,
 * one by id and one for suggestions. The catalogue moves into one runner, which the form and the
 * bus adaptor share, so a request takes the same path from either. The model intents share one
 * bundle of callbacks for keys, consent, budget, paid turns and usage. The closures capture the
 * root, so they must not run after it is gone.
 */
#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/shell/memoryextractioncompletion.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "discussion/callusage.h"
#include "Pellix_Mac/intentactions/intentactionform.h"
#include "Pellix_Mac/intentactions/shortcutsearchadaptors.h"
#include "Pellix_Mac/intentservice/intentbusadaptor.h"
#include "intents/askagentintent.h"
#include "intents/askspecificagentintent.h"
#include "intents/exportchatintent.h"
#include "intents/textintents.h"
#include "intents/websearchintent.h"
#include "mcp/websearchmcp.h"
#include "includedai/includedaihost.h"
#include "intents/intententities.h"
#include "intents/memoryintents.h"
#include "lock/applockintentgate.h"
#include "memory/vectormemoryservice.h"
#include "platform/clock.h"
#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"
#include "providers/modelfetchservice.h"
#include "store/customprovider.h"
#include "store/modelliveness.h"

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

namespace pellix::app {

using intents::IntentError;

namespace {

// What a custom provider's server lists, read with its key, as the model picker reads it.
QCoro::Task<QStringList> customServerModels(std::shared_ptr<platform::KeychainManager> keychain,
                                            std::weak_ptr<providers::ModelFetchService> fetch,
                                            QPointer<store::ModelContext> context, QString providerId) {
    // The database row is read before the first co_await and only its address is kept, so a row
    // deleted during the waits does no harm. A vanished context or provider gives an empty list.
    const auto custom = context ? store::liveModel<store::CustomProvider>(*context, providerId) : nullptr;
    if (!custom) co_return QStringList{};
    const QString address = custom->sendableBaseURL();
    const auto key = co_await platform::readKeyOffThread(keychain, providerId);
    // The fetch service is held weakly while the key is read and locked only now. If it went away
    // meanwhile the list is empty; otherwise this local keeps it alive through the request.
    const auto service = fetch.lock();
    if (!service) co_return QStringList{};
    // Without a stored key the server is still asked, with an empty one.
    const QString apiKey = key.value_or(QString());
    const QStringList models = co_await service->fetchModels(providerId, apiKey, address);
    co_return models;
}

// An ask's turn among the paid requests in flight, held for as long as its call's usage is unsaved.
QCoro::Task<std::optional<std::shared_ptr<void>>> paidTurn(std::shared_ptr<budget::BudgetGate> gate, QString providerId,
                                                           std::stop_token stop) {
    auto waiting = gate->waitForPaidTurn(providerId, stop);
    auto turn = co_await std::move(waiting);
    // No turn was granted, and the caller learns it from the empty optional, which is distinct
    // from a held lease.
    if (!turn) co_return std::nullopt;
    // The lease is moved to the heap behind shared_ptr<void>, so the intents need not know its
    // type. Its destructor still runs when the last copy is dropped, so whoever holds a copy keeps
    // the turn.
    co_return std::make_shared<budget::PaidRequestLane::Lease>(std::move(*turn));
}

}  // namespace

// The intents run in this process, on the UI thread, over the main context and the services
// the steps before built; nothing here keeps state between runs.
void AppRoot::installIntents(const Environment &environment) {
    // An empty result means the intent may go ahead. Clock and lock settings are read at each
    // call, so a lock that sets in between two runs is noticed. The error joins description and
    // reason with a line break.
    auto gate = [this](const QString &typeName) -> std::optional<IntentError> {
        auto unlocked = lock::AppLockIntentGate::requireUnlocked(typeName, m_clock->nowMs(), appLockRegistry(),
                                                                 lock::AppLockSettings(m_defaults));
        if (unlocked) return std::nullopt;
        return IntentError{IntentError::Kind::locked,
                           lock::AppLockedError::errorDescription() + u'\n' + lock::AppLockedError::failureReason()};
    };
    // Makes a new bundle for each run, so the memory and context pointers are those the root has
    // at that moment. They are raw pointers, and the root has to outlive the run.
    auto memoryServices = [this, gate] {
        intents::MemoryIntentServices s;
        s.gate = gate;
        s.memory = m_memory.memory.get();
        s.context = m_context.get();
        return s;
    };
    intents::IntentModelServices modelServices;
    modelServices.keyLookup = [keychain = m_keychain](QString account) { return platform::readKeyOffThread(keychain, account); };
    modelServices.downloadedModels = m_localModelNames;
    // The user's own servers, named as the model picker names them; their models as it lists them.
    modelServices.customProviders = [context = QPointer<store::ModelContext>(m_context.get())] {
        // A context that is gone and a failed fetch both give an empty list. Disabled providers
        // are kept in the list with their flag, leaving the choice to the reader.
        std::vector<intents::IntentCustomProvider> out;
        if (!context) return out;
        if (auto rows = context->fetch(store::FetchDescriptor<store::CustomProvider>()))
            for (const auto &p : *rows) out.push_back({p->id(), p->name(), p->isEnabled()});
        return out;
    };
    // The included provider while the model picker shows its row (signed in, offered).
    modelServices.includedOffered = [root = QPointer<AppRoot>(this)] {
        // The picker's title has a value only while it has a row to show, so its presence serves
        // as the answer. It is false too when the root or the picker does not exist.
        return root && root->m_includedPicker && root->m_includedPicker->title(std::nullopt).has_value();
    };
    // The service is captured weakly and the context through a QPointer, so this stored callback
    // keeps neither of them alive.
    modelServices.customModels = [keychain = m_keychain, fetch = std::weak_ptr<providers::ModelFetchService>(m_modelFetch),
                                  context = QPointer<store::ModelContext>(m_context.get())](QString providerId) {
        return customServerModels(keychain, fetch, context, std::move(providerId));
    };
    // In both refusal callbacks an empty optional means no objection, and a string is the text of
    // the refusal. Consent is asked for at each call, so a change takes effect on the next ask.
    modelServices.consentRefusal = [consent = m_consent](const QString &providerId) -> std::optional<QString> {
        if (consent->permits(providerId)) return std::nullopt;
        return budget::AIConsentManager::ConsentRequiredError(providerId).errorDescription();
    };
    // Any program of the user can run an intent: it spends under the chat's monthly cap.
    modelServices.budgetRefusal = [gate = m_budgetGate](const QString &providerId) -> std::optional<QString> {
        // The gate refuses by throwing, while the intents expect a text. The exception stops here
        // and its message becomes the refusal.
        try {
            gate->require(providerId);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return std::nullopt;
    };
    // Asks that arrive together would each read the spend before any answer's usage is saved:
    // a paid one goes out only when no other paid request is in flight.
    modelServices.paidTurn = [gate = m_budgetGate](QString providerId, std::stop_token stop) {
        return paidTurn(gate, std::move(providerId), std::move(stop));
    };
    // In the ask's own turn, which saves its usage.
    modelServices.call = [services = completionServices(providers::LLMClientFactory::PaidTurns::byCaller)](
                             QString providerId, QString model, QString systemPrompt, QString prompt, QString,
                             std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) {
        // The caller's token counter is handed on, so the caller can read the usage after the
        // stream ends. The fifth argument of this callback is unnamed and ignored.
        llm::StreamedTextOptions options;
        options.keepFailureNoticesApart = true;
        options.reported = std::move(reported);
        return shell::completeStreamed(services, providerId, model, systemPrompt, prompt, options, stop);
    };
    // Without a deadline set on the root, the services keep their own default.
    if (m_modelCallDeadline) modelServices.callDeadline = *m_modelCallDeadline;
    // The answer goes to the program that asked; only its tokens stay, as a usage row of no chat
    // and no content (as a discussion's call files them), so the month's spend and the cap count it.
    modelServices.saveUsage = discussion::callUsageSaver(m_context.get());

    // Every entry has to be added before the catalogue is moved into the runner further down; one
    // added later would not reach it.
    intentservice::IntentCatalog catalog;
    catalog.performs[intents::SaveMemoryIntent::typeName] = [memoryServices](intents::IntentArguments a, std::stop_token stop) {
        return intents::SaveMemoryIntent::perform(std::move(a), memoryServices(), stop);
    };
    catalog.performs[intents::SearchMemoryIntent::typeName] = [memoryServices](intents::IntentArguments a,
                                                                              std::stop_token stop) {
        return intents::SearchMemoryIntent::perform(std::move(a), memoryServices(), stop);
    };
    // The statistics are computed without waiting. The lambda is a coroutine only to match the
    // catalogue's signature, and so the stop token has no use here.
    catalog.performs[intents::MemoryStatsIntent::typeName] =
        [memoryServices](intents::IntentArguments a,
                         std::stop_token) -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
        co_return intents::MemoryStatsIntent::perform(a, memoryServices());
    };
    catalog.performs[intents::AskAgentIntent::typeName] =
        [this, modelServices](intents::IntentArguments a,
                              std::stop_token stop) -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
            // What the run needs from the captures is copied into s before the co_await. A
            // coroutine lambda reaches its captures through the closure and not through its own
            // frame, so reading them after the wait would need the closure to be still alive.
            intents::AskAgentIntent::Services s;
            s.model = modelServices;
            s.memory = m_memory.memory.get();
            s.context = m_context.get();
            s.nowMs = [clock = m_clock] { return clock->nowMs(); };
            auto result = co_await intents::AskAgentIntent::perform(std::move(a), std::move(s), stop);
            co_return result;
        };
    using Rows = std::expected<std::vector<intents::IntentEntityDisplay>, IntentError>;
    // Both provider queries turn their entities into display rows here, so a provider looks the
    // same whether it was found by id or suggested.
    auto displays = [](const std::vector<intents::AIProviderEntity> &rows) {
        std::vector<intents::IntentEntityDisplay> out;
        for (const auto &r : rows) out.push_back(intents::AIProviderQuery::display(r));
        return out;
    };
    catalog.queries[intents::AIProviderQuery::typeName] = {
        [displays, modelServices](QStringList ids) -> QCoro::Task<Rows> {
            // Read at the time of the query, since signing in or out changes whether the included
            // provider is on offer.
            const bool included = modelServices.includedOffered();
            co_return displays(intents::AIProviderQuery::entities(ids, modelServices.customProviders(), included));
        },
        [displays, modelServices]() -> QCoro::Task<Rows> {
            auto rows = co_await intents::AIProviderQuery::suggestedEntities(modelServices);
            co_return displays(rows);
        }};

    catalog.performs[intents::AskSpecificAgentIntent::typeName] =
        [this, gate, modelServices](intents::IntentArguments a, std::stop_token stop)
        -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
        // The services are filled anew for each run and moved into the intent, so runs do not
        // share this struct, though the objects it points to are shared.
        intents::AskSpecificAgentIntent::Services s;
        s.gate = gate;
        s.model = modelServices;
        s.memory = m_memory.memory.get();
        s.context = m_context.get();
        auto result = co_await intents::AskSpecificAgentIntent::perform(std::move(a), std::move(s), stop);
        co_return result;
    };
    catalog.performs[intents::ExportChatIntent::typeName] =
        [this, gate](intents::IntentArguments a,
                     std::stop_token) -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
        // The export finishes without waiting, so there is no point at which a stop request could
        // be heeded. The empty braces leave the last service field at its default.
        co_return intents::ExportChatIntent::perform(a, {gate, m_context.get(), {}});
    };

    // The text intents reveal nothing stored: no gate, and they run while locked.
    const std::pair<QString, intents::TextIntentPlan (*)(const intents::IntentArguments &)> textIntents[] = {
        {intents::SummarizeTextIntent::typeName, &intents::SummarizeTextIntent::plan},
        {intents::TranslateTextIntent::typeName, &intents::TranslateTextIntent::plan},
        {intents::QuickRewriteIntent::typeName, &intents::QuickRewriteIntent::plan},
        {intents::GenerateCodeIntent::typeName, &intents::GenerateCodeIntent::plan},
        {intents::AnalyzeTextIntent::typeName, &intents::AnalyzeTextIntent::plan},
    };
    // The five text intents differ only in their plan function, so one loop registers them all.
    // Adding another takes a line in the table above.
    for (const auto &[name, plan] : textIntents) {
        // The init capture copies the function pointer into the closure. The table is local to
        // this method and is gone by the time an intent runs.
        catalog.performs[name] = [this, modelServices, plan = plan](intents::IntentArguments a, std::stop_token stop)
            -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
            intents::TextIntentServices s{modelServices, m_memory.memory.get(), m_context.get()};
            // The plan is made in a statement of its own because the arguments are moved in the
            // next one. Within a single call the order of evaluation is not fixed, and the plan
            // could read arguments already moved from.
            auto planned = plan(a);
            auto result = co_await intents::performTextIntent(std::move(planned), std::move(a), std::move(s), stop);
            co_return result;
        };
    }

    catalog.performs[intents::WebSearchIntent::typeName] =
        [this, modelServices](intents::IntentArguments a, std::stop_token stop)
        -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
        intents::WebSearchIntent::Services s;
        s.text = {modelServices, m_memory.memory.get(), m_context.get()};
        // The search service is copied into the closure at install time, so it has to be built
        // before this step. Its results are reduced to address, title and snippet, in the order
        // they came.
        s.search = [web = m_webSearch](QString query, std::stop_token stop) -> QCoro::Task<std::vector<intents::WebSearchHit>> {
            auto found = co_await web->search(query, stop);
            std::vector<intents::WebSearchHit> hits;
            for (const auto &r : found) hits.push_back({r.url, r.title, r.snippet});
            co_return hits;
        };
        auto result = co_await intents::WebSearchIntent::perform(std::move(a), std::move(s), stop);
        co_return result;
    };

    // Pellix comes to the front (the bus has started it if it was not running) before the
    // request is left for the main window, which waits for the unlock while the lock holds.
    catalog.performs[QStringLiteral("StartVoiceConversationIntent")] =
        [this](intents::IntentArguments, std::stop_token) -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
        Q_EMIT raiseRequested();
        // The request is put in the form of a command line argument list, so it goes through the
        // same method that takes such lists.
        QStringList asked;
        asked << voiceConversationArgument;
        requestVoiceConversation(asked);
        // The empty result says only that the request was passed on; the run does not wait for the
        // conversation to begin.
        co_return intents::IntentResult{};
    };

    // The agent and chat queries get their lock gate and context from here, made anew for each
    // query.
    auto storeQueries = [this, gate] { return intents::StoreQueryServices{gate, m_context.get(), {}}; };
    // A refusal passes through unchanged, so the asker can tell a locked application from an empty
    // list.
    auto agentRows = [](const std::expected<std::vector<intents::AgentEntity>, IntentError> &rows) -> Rows {
        if (!rows) return std::unexpected(rows.error());
        std::vector<intents::IntentEntityDisplay> out;
        for (const auto &r : *rows) out.push_back(intents::AgentQuery::display(r));
        return out;
    };
    // Works as the agent rows do, but a chat's display also needs the date settings, which the
    // caller passes along.
    auto chatRows = [](const std::expected<std::vector<intents::ChatThreadEntity>, IntentError> &rows,
                       const exports::TranscriptDates &dates) -> Rows {
        if (!rows) return std::unexpected(rows.error());
        std::vector<intents::IntentEntityDisplay> out;
        for (const auto &r : *rows) out.push_back(intents::ChatThreadQuery::display(r, dates));
        return out;
    };
    catalog.queries[intents::AgentQuery::typeName] = {
        [storeQueries, agentRows](QStringList ids) -> QCoro::Task<Rows> {
            co_return agentRows(intents::AgentQuery::entities(storeQueries(), ids));
        },
        [storeQueries, agentRows]() -> QCoro::Task<Rows> {
            co_return agentRows(intents::AgentQuery::suggestedEntities(storeQueries()));
        }};
    catalog.queries[intents::ChatThreadQuery::typeName] = {
        [storeQueries, chatRows](QStringList ids) -> QCoro::Task<Rows> {
            // One bundle serves both the query and the display, so the rows are written with the
            // same date settings the query was given.
            const auto services = storeQueries();
            co_return chatRows(intents::ChatThreadQuery::entities(services, ids), services.dates);
        },
        [storeQueries, chatRows]() -> QCoro::Task<Rows> {
            const auto services = storeQueries();
            co_return chatRows(intents::ChatThreadQuery::suggestedEntities(services), services.dates);
        }};

    // The catalogue is moved from here and must not be touched afterwards. The runner is shared
    // because both the form and the bus adaptor hold it.
    m_intentRunner = std::make_shared<intentservice::IntentRunner>(std::move(catalog));
    // The action form runs on the same path as the bus; its window sits under the lock gate.
    m_intentActionForm = new intentactions::IntentActionForm(
        m_intentRunner, [](const QString &text) { QGuiApplication::clipboard()->setText(text); }, this);
    // The form is the connection's context object, so the connection ends with it.
    if (m_appLock)
        connect(m_appLock.get(), &lock::AppLockController::stateChanged, m_intentActionForm, [this] {
            // The signal reports changes in either direction, hence the check that content is
            // unlocked now. The store queries behind the form's lists carry the lock gate, so an
            // open form asks again once the lock is lifted. A closed form is left alone.
            if (m_intentActionForm->isOpen() && !m_appLock->isContentLockedNow()) m_intentActionForm->reloadEntities();
        });

    // Without a connected session bus the step ends here: the action form already works, while the
    // bus service and the desktop search are not made.
    if (!environment.sessionBus || !environment.sessionBus->isConnected()) return;
    m_intentService = std::make_unique<intentservice::IntentBusAdaptor>(*environment.sessionBus, m_intentRunner);
    // The desktop search's surfaces, children of the service: typing reads the fixed phrases
    // only; a chosen result opens its form.
    const intentactions::ShortcutChoice choice{[form = m_intentActionForm](const QString &intent) { form->openIntent(intent); },
                                               [this] { Q_EMIT raiseRequested(); }};
    // Both search objects are children of the service, so Qt deletes them with it and no member
    // has to hold them. They share one choice: a function that opens an intent's form and one that
    // asks for the window to be raised.
    auto *searchProvider = new intentactions::GnomeSearchProvider(*environment.sessionBus, choice, m_intentService.get());
    auto *runner = new intentactions::KRunnerRunner(*environment.sessionBus, choice, m_intentService.get());
    if (!searchProvider->registerOnBus() || !runner->registerOnBus())
        qWarning("The desktop search could not be offered on the session bus.");
    // Failing to register is not fatal: it is logged and the form goes on working in this process.
    // Asking whether the name is taken serves to choose the message.
    if (!m_intentService->registerOnBus()) {
        // Another Pellix (on other data) holds the name: what the user calls reaches that one.
        if (environment.sessionBus->interface()->isServiceRegistered(intentservice::serviceName))
            qWarning("Another Pellix is already running on this desktop: the pellix command line and the desktop "
                     "search reach that one, not this one.");
        else
            qWarning("The intents could not be offered on the session bus.");
    }
}

// Null until installIntents has run. The form is a child of the root, so the receiver must not
// delete it.
QObject *AppRoot::intentActionFormObject() const { return m_intentActionForm; }

// Opens the form for the action named right after actionArgument. Only the first occurrence
// counts, and further arguments are ignored.
void AppRoot::openActions(const QStringList &arguments) {
    const auto at = arguments.indexOf(actionArgument);
    // The name has to follow the option. With the option at index 1 of three arguments, 1 + 1 is
    // below 3 and argument 2 is used; with two arguments, 2 >= 2 and the call returns silently. It
    // does the same before the form exists.
    if (at < 0 || at + 1 >= arguments.size() || !m_intentActionForm) return;
    // The form reports an unknown name by returning false, which leaves a warning in the log.
    if (!m_intentActionForm->openIntent(arguments.at(at + 1)))
        qWarning("--action names no action Pellix offers.");
}

}  // namespace pellix::app
