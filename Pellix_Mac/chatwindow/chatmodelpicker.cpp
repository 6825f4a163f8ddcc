/*
 * Runs the model choice of one chat thread, from building the provider rows to fetching the models
 * of the chosen provider. A choice in the sheet goes through select(), which writes it to the
 * thread, saves, signals, and on a changed provider starts a fresh fetch. The fetch runs as a
 * coroutine on the main thread and ends in applyFetchedModels, which stores the list and may
 * correct the thread's model. The sheet holds no link to this state, so syncSheet pushes the
 * selection and models into it after each such change. Work that outlasts a call holds weak
 * references and a generation number, so late results can be dropped.
 */
#include "Pellix_Mac/chatwindow/chatmodelpicker.h"

#include "chat/chatviewmodel.h"
#include "chatviews/localmodeldownloads.h"
#include "lan/savedlanserver.h"
#include "memory/memorypolicy.h"
#include "providerdefaults/providerkey.h"
#include "providers/llmclientfactory.h"
#include "providers/modelfetchservice.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "store/modelselection.h"
#include "store/providernames.h"
#include "viewsupport/setifchanged.h"

#include <algorithm>

namespace pellix::chatwindow {

using chatviews::ModelPickerProvider;
using Group = ModelPickerProvider::Group;

namespace {
const QString openAI = QStringLiteral("openai");

// A null context or a failed fetch gives an empty list. The sort is case-sensitive, so "Zed" comes
// before "alpha", and providers with equal names keep the order they were fetched in.
std::vector<std::shared_ptr<store::CustomProvider>> customProvidersByName(store::ModelContext *context) {
    std::vector<std::shared_ptr<store::CustomProvider>> providers;
    if (!context) return providers;
    if (auto rows = context->fetch(store::FetchDescriptor<store::CustomProvider>()))
        for (auto &p : *rows) providers.push_back(p);
    std::stable_sort(providers.begin(), providers.end(),
                     [](const auto &a, const auto &b) { return a->name() < b->name(); });
    return providers;
}
}  // namespace

ChatModelPicker::ChatModelPicker(std::shared_ptr<store::ChatThread> thread, store::ModelContext &context,
                                 std::shared_ptr<chat::ChatViewModel> viewModel, ChatScreenServices services,
                                 QObject *parent)
    : QObject(parent),
      m_thread(std::move(thread)),
      m_context(&context),
      m_viewModel(std::move(viewModel)),
      m_services(std::move(services)) {
    // An open sheet shows the included provider's row as it is now.
    if (m_services.observeIncludedPicker)
        m_services.observeIncludedPicker(this, [this] {
            // The replaced sheet is announced by hand, because m_showing stays true and
            // setShowingModelPicker would see no change. With no sheet open there is nothing to
            // rebuild, as the next opening reads the rows anew.
            if (!m_sheet) return;
            openSheet();
            Q_EMIT showingModelPickerChanged();
        });
}

ChatModelPicker::~ChatModelPicker() = default;

// A thread without a provider counts as "openai" and so gets the cloud. Ids not recognised here
// end at the server symbol.
QString ChatModelPicker::providerSymbol(const std::optional<QString> &providerId) {
    const QString id = providerId.value_or(openAI);
    if (id == QLatin1String("apple")) return QStringLiteral("apple.intelligence");
    if (id == QLatin1String("local")) return QStringLiteral("desktopcomputer");
    if (id == providers::LLMClientFactory::includedProviderId) return QStringLiteral("sparkles");
    static const QStringList clouds{openAI, QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                    QStringLiteral("openrouter")};
    if (clouds.contains(id)) return QStringLiteral("cloud");
    return QStringLiteral("server.rack");  // Ollama, custom providers and servers on the network
}

std::vector<ModelPickerProvider> ChatModelPicker::modelPickerProviders() const {
    // No "apple" row: that model exists only on another system. A thread that still names it
    // opens on the sheet's unavailable explanation and cannot choose it again.
    std::vector<ModelPickerProvider> rows{
        {QStringLiteral("local"), store::providerDisplayName(QStringLiteral("local")), QStringLiteral("desktopcomputer"),
         Group::OnDevice},
        {openAI, store::providerDisplayName(openAI), QStringLiteral("cloud"), Group::Yours},
        {QStringLiteral("anthropic"), store::providerDisplayName(QStringLiteral("anthropic")), QStringLiteral("cloud"), Group::Yours},
        {QStringLiteral("gemini"), store::providerDisplayName(QStringLiteral("gemini")), QStringLiteral("cloud"), Group::Yours},
        {QStringLiteral("openrouter"), store::providerDisplayName(QStringLiteral("openrouter")), QStringLiteral("cloud"),
         Group::Yours},
        {QStringLiteral("ollama"), store::providerDisplayName(QStringLiteral("ollama")), QStringLiteral("server.rack"),
         Group::Servers},
    };
    // The title callback decides whether this row exists: it is given the thread's current
    // provider, and an empty answer leaves the row out.
    if (m_services.includedPickerTitle)
        if (auto title = m_services.includedPickerTitle(m_thread->selectedProviderId()))
            rows.push_back({providers::LLMClientFactory::includedProviderId, *title, QStringLiteral("sparkles"),
                            Group::Included});
    for (const auto &p : customProvidersByName(m_context))
        rows.push_back({p->id(), p->name(), QStringLiteral("server.rack"), Group::Servers});
    if (m_services.savedServers)
        for (const auto &server : m_services.savedServers->all())
            rows.push_back({server.id, server.name, QStringLiteral("server.rack"), Group::Servers});
    return rows;
}

QString ChatModelPicker::chipName() const { return m_thread->selectedModel().value_or(QStringLiteral("Choose a model")); }

bool ChatModelPicker::memoryOff() const { return !memory::MemoryPolicy::isOn(*m_thread); }

QString ChatModelPicker::chipSymbol() const { return providerSymbol(m_thread->selectedProviderId()); }

void ChatModelPicker::setShowingModelPicker(bool showing) {
    // A repeated value stops here, so asking twice to close neither drops a sheet again nor
    // signals twice. The sheet is made or dropped before the signal, since the sheet property
    // shares it and is read again then.
    if (!viewsupport::setIfChanged(m_showing, showing)) return;
    if (showing)
        openSheet();
    else
        dropSheet();
    Q_EMIT showingModelPickerChanged();
}

void ChatModelPicker::dropSheet() {
    // Deletion is deferred because this can run inside one of the sheet's own signals, such as
    // closeRequested. Clearing the pointer at once keeps syncSheet from touching the sheet in the
    // meantime.
    if (m_sheet) m_sheet->deleteLater();
    m_sheet = nullptr;
}

void ChatModelPicker::openSheet() {
    dropSheet();
    m_sheet = new chatviews::ModelPickerSheet(modelPickerProviders(), m_thread->selectedProviderId().value_or(openAI),
                                              m_thread->selectedModel(), m_services.localModels,
                                              store::AppleIntelligence::current, this);
    using Sheet = chatviews::ModelPickerSheet;
    connect(m_sheet, &Sheet::selectProviderRequested, this, &ChatModelPicker::selectPickerProvider);
    connect(m_sheet, &Sheet::selectModelRequested, this, &ChatModelPicker::selectPickerModel);
    connect(m_sheet, &Sheet::refreshRequested, this, &ChatModelPicker::loadAvailableModels);
    connect(m_sheet, &Sheet::closeRequested, this, [this] { setShowingModelPicker(false); });
    // The constructor receives the selection but not the fetched models, so this call brings in
    // the list and the fetching flag.
    syncSheet();
}

void ChatModelPicker::syncSheet() {
    if (!m_sheet) return;
    m_sheet->setSelection(m_thread->selectedProviderId().value_or(openAI), m_thread->selectedModel());
    m_sheet->setModels(m_availableModels, m_isFetching);
}

// Standard models come first, then custom ones, each only when its state is downloaded. The result
// is empty without a local model service, and it feeds the default model choice in
// selectPickerProvider.
QStringList ChatModelPicker::downloadedLocalModelNames() const {
    QStringList names;
    if (!m_services.localModels) return names;
    const auto states = m_services.localModels->downloadStates();
    auto entries = m_services.localModels->standardModels();
    const auto custom = m_services.localModels->customModels();
    entries.insert(entries.end(), custom.begin(), custom.end());
    for (const auto &e : entries)
        if (states.value(e.id).kind == local::LocalModelDownloadState::Kind::downloaded) names.append(e.name);
    return names;
}

void ChatModelPicker::select(const QString &providerId, const std::optional<QString> &model) {
    // Kept from before the write, so the check at the end compares the thread's provider on both
    // sides of it. Changing only the model therefore starts no fetch.
    const auto before = m_thread->selectedProviderId();
    m_thread->select(providerId, model);
    if (m_context) (void)m_context->save();  // a failed save keeps the choice in memory
    Q_EMIT selectionChanged();
    syncSheet();
    if (m_thread->selectedProviderId() != before) refreshModelsAfterProviderChange(m_thread->selectedProviderId());
}

void ChatModelPicker::selectPickerProvider(const QString &providerId) {
    // An unset provider differs from every id, "openai" included, so choosing that row on a fresh
    // thread still writes it down although the sheet already showed it as selected.
    if (std::optional<QString>(providerId) == m_thread->selectedProviderId()) return;
    select(providerId, store::ModelSelection::defaultModel(providerId, downloadedLocalModelNames()));
    // Providers without a model choice close the sheet; the others wait for their list.
    if (providerId == QLatin1String("apple") || providerId == providers::LLMClientFactory::includedProviderId)
        setShowingModelPicker(false);
}

void ChatModelPicker::selectPickerModel(const QString &providerId, const QString &model) {
    select(providerId, model);
    setShowingModelPicker(false);
}

void ChatModelPicker::loadAvailableModels() {
    // Leaves before the fetching flag is raised, so a thread that is no longer live does not leave
    // the picker showing a fetch that nobody ends.
    if (!m_context || !m_viewModel->isThreadLive(*m_context)) return;
    m_isFetching = true;
    Q_EMIT modelsChanged();
    syncSheet();
    // Numbers this fetch. If a second call starts while fetch 1 is running, the counter is 2 when
    // fetch 1 answers, so its list is dropped and the fetching flag stays up until fetch 2
    // answers.
    const quint64 generation = ++m_fetchGeneration;
    const QString providerId = m_thread->selectedProviderId().value_or(openAI);
    std::optional<QString> baseURL;
    // Only a custom provider can match here; for other ids the base URL stays empty.
    for (const auto &p : customProvidersByName(m_context))
        if (p->id() == providerId) {
            baseURL = p->sendableBaseURL();
            break;
        }
    // The picker and the fetch service may both be gone by the time the coroutine resumes, so
    // neither is kept alive by it. Everything else it needs is copied, which also fixes the
    // provider this fetch is for.
    QPointer<ChatModelPicker> self(this);
    std::weak_ptr<providers::ModelFetchService> weakFetch = m_services.modelFetch;
    auto keychain = m_viewModel->services().keychain;
    m_fetch = async::spawnOnMain([self, weakFetch, generation, providerId, keychain, baseURL](std::stop_token) -> QCoro::Task<void> {
        // Read on the keychain lane: a slow Secret Service leaves the picker showing it fetches.
        auto readingKey = providers::readProviderAPIKey(keychain, providerId);
        const QString apiKey = co_await std::move(readingKey);
        QStringList models;
        // If the service is gone, the empty list is still applied below, which is what ends the
        // fetching state.
        if (auto fetch = weakFetch.lock()) models = co_await fetch->fetchModels(providerId, apiKey, baseURL);
        if (self && self->m_fetchGeneration == generation) self->applyFetchedModels(models);
    });
}

// The list and flag are updated even if the thread is no longer live, but the thread itself is
// written only after a fresh check, as it may have been deleted during the fetch. A stored model
// is replaced only when the reconciled one exists and differs. The provider stays the same, so
// this bypasses select().
void ChatModelPicker::applyFetchedModels(const QStringList &models) {
    m_availableModels = models;
    m_isFetching = false;
    Q_EMIT modelsChanged();
    if (m_context && m_viewModel->isThreadLive(*m_context)) {
        const auto stored = m_thread->selectedModel();
        const auto reconciled = store::ModelSelection::reconciledModel(stored, models);
        if (reconciled && reconciled != stored) {
            m_thread->setSelectedModel(reconciled);
            (void)m_context->save();
            Q_EMIT selectionChanged();
        }
    }
    syncSheet();
}

void ChatModelPicker::refreshModelsAfterProviderChange(const std::optional<QString> &providerId) {
    QPointer<ChatModelPicker> self(this);
    std::weak_ptr<providers::ModelFetchService> weakFetch = m_services.modelFetch;
    (void)async::spawnOnMain([self, weakFetch, providerId](std::stop_token) -> QCoro::Task<void> {
        // The cache is cleared before loading, so that the fetch does not answer from the list
        // kept for this provider. The load then reads the provider from the thread again instead
        // of using the captured id.
        if (auto fetch = weakFetch.lock()) fetch->clearCache(providerId);
        if (self) self->loadAvailableModels();
        co_return;
    });
}

}  // namespace pellix::chatwindow
