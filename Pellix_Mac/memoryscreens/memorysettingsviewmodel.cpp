/*
 * Backs the memory settings screen: setters update a field and the matching service, getters build
 * display text from the fields, and changed() tells QML to read again. The constructor copies the
 * settings out of the services, then reload() reads what the store holds and runs again when the
 * store watch reports a change. reload() ends in showResults(), which pairs the last search hits
 * with the current rows and emits changed(). Model lists, migration, clearing, import and digests
 * run as coroutines that capture their inputs by value and the screen by QPointer. The screen can
 * be destroyed while one is suspended, so self has to be tested after a co_await before it is
 * used.
 */
#include "Pellix_Mac/memoryscreens/memorysettingsviewmodel.h"

#include "async/taskhandle.h"
#include "embedding/embeddingservice.h"
#include "memory/memorydigest.h"
#include "memory/memoryextractionservice.h"
#include "memory/vectormemoryservice.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "store/providernames.h"
#include "text/counted.h"
#include "text/textutil.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <map>

namespace pellix::memoryscreens {

using embedding::EmbeddingProvider;

namespace {

// An exception_ptr can't be inspected directly, so it is thrown again and caught by type.
// Something that is not a std::exception falls through the empty handler to the fixed text.
QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

}  // namespace

// m_context is taken from m_services, as the parameter has been moved from by then. That relies on
// m_services being declared before m_context, since members are initialised in declaration order.
MemorySettingsViewModel::MemorySettingsViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_context(m_services.context),
      m_results(std::make_unique<MemoryCardListModel>()) {
    // The settings are read once; afterwards this screen's copies are written through.
    if (const auto &e = m_services.embedding) {
        m_provider = int(embedding::allEmbeddingProviders().indexOf(e->selectedProvider()));
        m_openAIModel = e->selectedOpenAIModel();
        m_customProviderId = e->selectedCustomProviderId();
        m_customModel = e->selectedCustomModel();
    }
    // indexOf gives -1 for a provider that is not in the list; the screen then shows the first
    // one, without writing that choice back to the service.
    if (m_provider < 0) m_provider = 0;
    if (const auto &m = m_services.memory) {
        m_autoStore = m->autoStoreEnabled();
        m_threshold = double(m->similarityThreshold());
    }
    if (m_context) {
        m_watch = std::make_unique<MemoryStoreWatch>(*m_context->container());
        connect(m_watch.get(), &MemoryStoreWatch::changed, this, &MemorySettingsViewModel::reload);
    }
    reload();
}

MemorySettingsViewModel::~MemorySettingsViewModel() = default;

// Rebuilds what comes from the store: the embedder tags, the custom providers and the result
// cards. The settings fields are left alone. It has no emit of its own because showResults() emits
// changed() in every case.
void MemorySettingsViewModel::reload() {
    m_providers = m_context ? readMemoryProviders(*m_context) : std::vector<QString>{};
    // Cleared before the fetch, so a failed fetch or a context that is gone leaves an empty list
    // instead of rows from the previous read.
    m_customProviders.clear();
    if (m_context) {
        store::FetchDescriptor<store::CustomProvider> all;
        all.sortBy = {{QStringLiteral("name"), true}};
        if (auto rows = m_context->fetch(all))
            for (const auto &p : *rows) m_customProviders.push_back({p->id(), p->name(), p->baseURL(), p->isEnabled()});
    }
    showResults();
}

QString MemorySettingsViewModel::countLine() const {
    const int n = memoryCount();
    return QString::number(n) + (n == 1 ? QStringLiteral(" memory stored") : QStringLiteral(" memories stored"));
}

QVariantList MemorySettingsViewModel::providerRows() const {
    std::map<QString, int> groups;  // ordered by the tag as text
    // Tags local, openai, local become local = 2 and openai = 1, so two rows come out, local
    // first.
    for (const QString &p : m_providers) ++groups[p];
    QVariantList out;
    for (const auto &[tag, count] : groups) {
        const bool local = tag == QLatin1String("local");
        // A provider's name as the chats show it ("OpenAI"); a tag no provider has, in capitals.
        const QString shown = store::providerDisplayName(tag);
        const QString label = local ? QStringLiteral("On-Device") : shown != tag ? shown : text::capitalisedWords(tag);
        out.append(QVariantMap{{QStringLiteral("symbol"), local ? QStringLiteral("laptopcomputer") : QStringLiteral("cloud.fill")},
                               {QStringLiteral("label"), label},
                               {QStringLiteral("count"), text::counted(count, QStringLiteral("entry"), QStringLiteral("entries"), QLocale::c())}});
    }
    return out;
}

QVariantList MemorySettingsViewModel::providerOptions() const {
    QVariantList out;
    for (const EmbeddingProvider p : embedding::allEmbeddingProviders()) out.append(embedding::displayName(p));
    return out;
}

QString MemorySettingsViewModel::providerRaw() const {
    // value() yields a default-constructed provider for an index outside the list, where
    // operator[] would be undefined or assert.
    return embedding::rawValue(embedding::allEmbeddingProviders().value(m_provider));
}

// Picking the current provider again is ignored, so it neither drops the fetched model list nor
// starts another request.
void MemorySettingsViewModel::chooseProvider(int index) {
    const auto all = embedding::allEmbeddingProviders();
    if (index < 0 || index >= all.size() || index == m_provider) return;
    m_provider = index;
    if (m_services.embedding) m_services.embedding->setSelectedProvider(all[index]);
    // The old provider's models must not be offered under the new one. changed() is emitted here
    // as well because fetchModels() returns without a signal for a provider that has no list to
    // fetch.
    m_availableModels.clear();
    Q_EMIT changed();
    fetchModels();
}

QString MemorySettingsViewModel::providerDetail() const {
    return embedding::detail(embedding::allEmbeddingProviders().value(m_provider)).value_or(QString());
}

bool MemorySettingsViewModel::showsCustomProviders() const { return providerRaw() == QLatin1String("custom"); }

// The order of this list fixes the option indices: customProviderOptions(),
// selectedCustomProviderIndex() and chooseCustomProvider() all count on it, with "None" placed in
// front. Filter or sort it differently in one of them and a click picks the wrong provider.
std::vector<MemorySettingsViewModel::CustomProviderRow> MemorySettingsViewModel::enabledCustomProviders() const {
    std::vector<CustomProviderRow> out;
    for (const auto &p : m_customProviders)
        if (p.isEnabled) out.push_back(p);
    return out;
}

QVariantList MemorySettingsViewModel::customProviderOptions() const {
    QVariantList out{QStringLiteral("None")};
    for (const auto &p : enabledCustomProviders()) out.append(p.name);
    return out;
}

// With A and B enabled, no choice gives 0, A gives 1 and B gives 2, as "None" takes the first
// place.
int MemorySettingsViewModel::selectedCustomProviderIndex() const {
    if (!m_customProviderId) return 0;
    const auto enabled = enabledCustomProviders();
    for (size_t i = 0; i < enabled.size(); ++i)
        if (enabled[i].id == *m_customProviderId) return int(i) + 1;
    return -1;  // a provider turned off or deleted: none of the options
}

// Looks among disabled providers too, so callers that need an enabled one test isEnabled
// themselves. The pointer goes into m_customProviders and dangles once reload() refills that
// vector: use it at once and don't keep it across a co_await.
const MemorySettingsViewModel::CustomProviderRow *MemorySettingsViewModel::customProvider(const std::optional<QString> &id) const {
    if (!id) return nullptr;
    for (const auto &p : m_customProviders)
        if (p.id == *id) return &p;
    return nullptr;
}

void MemorySettingsViewModel::chooseCustomProvider(int index) {
    const auto enabled = enabledCustomProviders();
    // An index equal to the size is valid because "None" shifts the providers by one: two enabled
    // providers allow 0, 1 and 2, and 2 reads enabled[1].
    if (index < 0 || index > int(enabled.size())) return;
    const std::optional<QString> id = index == 0 ? std::nullopt : std::optional<QString>(enabled[size_t(index - 1)].id);
    if (id == m_customProviderId) return;
    m_customProviderId = id;
    // A model name belongs to the provider it was picked from, so the new choice starts with none,
    // both here and in the service below.
    m_customModel.clear();
    if (auto &e = m_services.embedding) {
        e->setSelectedCustomProviderId(id);
        const CustomProviderRow *p = customProvider(id);
        // The service holds its own copy of the address, so id, address and model are replaced
        // together; "None" leaves the address empty.
        e->setSelectedCustomBaseURL(p ? p->baseURL : QString());
        e->setSelectedCustomModel(QString());
    }
    m_availableModels.clear();
    Q_EMIT changed();
    fetchModels();
}

// For a custom provider a chosen id is enough: the row stays even when that provider has since
// been turned off.
bool MemorySettingsViewModel::showsModelRow() const {
    return providerRaw() == QLatin1String("openai") || (showsCustomProviders() && m_customProviderId);
}

QString MemorySettingsViewModel::model() const { return showsCustomProviders() ? m_customModel : m_openAIModel; }

// Branches on the same test as model(), so the field that is read and the one that is written stay
// the same. Under a provider other than custom that is the OpenAI model.
void MemorySettingsViewModel::setModel(const QString &model) {
    if (model == this->model()) return;
    if (showsCustomProviders()) {
        m_customModel = model;
        if (m_services.embedding) m_services.embedding->setSelectedCustomModel(model);
    } else {
        m_openAIModel = model;
        if (m_services.embedding) m_services.embedding->setSelectedOpenAIModel(model);
    }
    Q_EMIT changed();
}

QStringList MemorySettingsViewModel::modelOptions() const {
    if (m_availableModels.isEmpty()) return {};
    QStringList options;
    if (const QString current = model(); !current.isEmpty() && !m_availableModels.contains(current)) options << current;
    return options + m_availableModels;
}

void MemorySettingsViewModel::fetchModels() {
    if (!m_services.fetchModels) return;
    // Turns the current choice into an id and, for a custom provider, its address. Providers that
    // are neither openai nor custom leave through the last branch, before the busy flag is set.
    const QString raw = providerRaw();
    QString providerId;
    std::optional<QString> baseURL;
    if (raw == QLatin1String("openai")) {
        providerId = QStringLiteral("openai");
    } else if (raw == QLatin1String("custom")) {
        // A provider turned off receives nothing, its key least of all.
        const CustomProviderRow *p = customProvider(m_customProviderId);
        if (!p || !p->isEnabled) return;
        providerId = p->id;
        baseURL = p->baseURL;
    } else {
        return;
    }
    m_fetchingModels = true;
    Q_EMIT changed();
    QPointer<MemorySettingsViewModel> self(this);
    // The function, id and address are copied into the coroutine, so the request itself reads
    // nothing through the screen.
    async::spawnOnMain([self, fetch = m_services.fetchModels, providerId, baseURL](std::stop_token) -> QCoro::Task<void> {
        auto fetching = fetch(providerId, baseURL);
        const QStringList models = co_await std::move(fetching);
        if (!self) co_return;
        // Only for the choice still made: a list of a provider left meanwhile is dropped.
        const QString raw = self->providerRaw();
        // The id the request was started with is compared with the choice as it is now. If the
        // user went from openai to a custom provider during the request, both tests fail and
        // m_availableModels keeps its content.
        if ((raw == QLatin1String("openai") && providerId == QLatin1String("openai")) ||
            (raw == QLatin1String("custom") && self->m_customProviderId == providerId))
            self->m_availableModels = models;
        self->m_fetchingModels = false;
        Q_EMIT self->changed();
    });
}

void MemorySettingsViewModel::setAutoStore(bool on) {
    if (on == m_autoStore) return;
    m_autoStore = on;
    if (m_services.memory) m_services.memory->setAutoStoreEnabled(on);
    Q_EMIT changed();
}

// Asks the service on each call, as there is no copy of this setting in the screen; without the
// service it reads as off.
bool MemorySettingsViewModel::smartExtraction() const {
    return m_services.extraction && m_services.extraction->smartExtractionEnabled();
}

void MemorySettingsViewModel::setSmartExtraction(bool on) {
    if (!m_services.extraction || on == smartExtraction()) return;
    m_services.extraction->setSmartExtractionEnabled(on);
    Q_EMIT changed();
}

// Snaps first, then limits: 0.47 * 20 is 9.4, rounded to 9, giving 0.45; 0.9 snaps to 0.9 and is
// cut to 0.8. If the result equals the held value, nothing is written or signalled, so small
// slider moves within a step stay quiet.
void MemorySettingsViewModel::setSimilarityThreshold(double value) {
    // The slider's range and steps: 0.2 to 0.8 by 0.05.
    const double stepped = std::clamp(std::round(value * 20.0) / 20.0, 0.2, 0.8);
    if (stepped == m_threshold) return;
    m_threshold = stepped;
    if (m_services.memory) m_services.memory->setSimilarityThreshold(float(stepped));
    Q_EMIT changed();
}

// The rounding matters, since a step such as 0.55 times 100 comes out slightly above 55 in binary;
// it prints as "55%".
QString MemorySettingsViewModel::sensitivityText() const { return QString::asprintf("%.0f%%", m_threshold * 100.0); }

// The first line depends on the provider, the deduplication line appears just while auto-store is
// on, and the last two are there in both states of their settings.
QStringList MemorySettingsViewModel::explanationLines() const {
    QStringList lines;
    const QString raw = providerRaw();
    if (raw == QLatin1String("local")) {
        lines << QStringLiteral("Using on-device word-hashing embeddings — free, private, runs on this computer, and "
                                "works the same for every language.");
    } else if (raw == QLatin1String("contextual")) {
        lines << QStringLiteral("Using the on-device contextual model — higher retrieval quality than the basic "
                                "on-device embeddings, still fully private.");
    } else if (raw == QLatin1String("openai")) {
        lines << QStringLiteral("Using OpenAI ") + m_openAIModel +
                     QStringLiteral(" — higher accuracy, requires API key. Switch providers anytime and migrate existing "
                                    "entries.");
    } else if (const CustomProviderRow *p = customProvider(m_customProviderId)) {
        lines << QStringLiteral("Using ") + p->name +
                     (m_customModel.isEmpty() ? QString() : QStringLiteral(" (") + m_customModel + QStringLiteral(")")) +
                     QStringLiteral(" — an OpenAI-compatible provider you configured in Settings → Providers, e.g. Ollama.");
    } else {
        // Reached when no custom provider is chosen, and also when the chosen id no longer matches
        // a provider in the store.
        lines << QStringLiteral("Pick a custom OpenAI-compatible provider above (e.g. Ollama) and a model to use it for "
                                "embeddings.");
    }
    if (m_autoStore)
        lines << QStringLiteral("Conversations are automatically stored with deduplication — duplicate facts are merged, "
                                "not repeated.");
    lines << (smartExtraction()
                  ? QStringLiteral("Smart Extraction is ON — AI identifies key facts, decisions, and preferences instead of "
                                   "storing raw text. Uses a model allowed for background work, on this computer first.")
                  : QStringLiteral("Smart Extraction is OFF — raw conversation text is stored. Enable to extract structured "
                                   "facts automatically."));
    lines << QStringLiteral("Search Sensitivity controls how closely a query must match to retrieve a memory. Lower values "
                            "return more results; higher values return only strong matches.");
    return lines;
}

QString MemorySettingsViewModel::cloudExplanation() const {
    if (!m_services.embedding) return {};
    return m_services.embedding->cloudExplanation(embedding::allEmbeddingProviders().value(m_provider)).value_or(QString());
}

// Compares each memory's tag with the selected provider's raw value. With tags local, openai,
// local the answer is 2 for openai and 1 for local, so it changes with the selection as well as
// with the store.
int MemorySettingsViewModel::entriesToMigrate() const {
    const QString raw = providerRaw();
    return int(std::count_if(m_providers.begin(), m_providers.end(), [&](const QString &p) { return p != raw; }));
}

QString MemorySettingsViewModel::migrationStatus() const {
    // m_migrationRan tells "no run yet" from "a run that moved 0": the first shows nothing, the
    // second shows a line. Ten moved and two failed reads "10 memories migrated, 2 failed: " and
    // the first error.
    if (!m_migrationRan) return {};
    QString text = QString::number(m_migrated) + QStringLiteral(" memories migrated");
    if (m_migrationFailed > 0)
        text += QStringLiteral(", ") + QString::number(m_migrationFailed) + QStringLiteral(" failed: ") + m_migrationError;
    return text;
}

void MemorySettingsViewModel::migrate() {
    // m_migrating blocks a second run while one is going; with no entry under another tag there is
    // nothing to start.
    if (m_migrating || !m_services.memory || !m_services.embedding || entriesToMigrate() == 0) return;
    m_migrating = true;
    m_migrationProgress = 0;
    Q_EMIT changed();
    // The target is fixed here, so choosing another provider during the run does not redirect it.
    const EmbeddingProvider to = embedding::allEmbeddingProviders().value(m_provider);
    // The run finishes even when the screen is left; only a screen still shown hears how.
    QPointer<MemorySettingsViewModel> self(this);
    // The captured shared_ptr keeps the memory service alive until the run ends. The context is
    // captured as a QPointer, which reads null once that object has been destroyed.
    async::spawnOnMain([self, memory = m_services.memory, context = m_context, to](std::stop_token) -> QCoro::Task<void> {
        memory::MemoryMigrationResult result;
        std::optional<QString> refused;
        try {
            auto moving = memory->migrateEmbeddings(
                to, context, embedding::Origin::interactive,
                [self](float share) {
                    // Progress can arrive after the screen is gone, so the callback needs its own
                    // test of self; the one after the co_await comes too late for it.
                    if (!self) return;
                    self->m_migrationProgress = double(share);
                    Q_EMIT self->changed();
                },
                {});
            result = co_await std::move(moving);
        } catch (...) {
            // A throw skips the assignment to result, which stays as constructed. The text kept
            // here is what later separates a refused run from one that finished with some
            // failures.
            refused = describe(std::current_exception());
        }
        if (!self) co_return;
        self->m_migrating = false;
        self->m_migrationRan = true;
        self->m_migrated = result.migrated;
        // A refusal before any read is a failure of every entry: never "0 migrated" with a tick.
        self->m_migrationFailed = refused ? qint64(self->entriesToMigrate()) : result.failed;
        // A refusal's text wins; otherwise the first error of a finished run is described, and a
        // run without one clears the text of an earlier run.
        self->m_migrationError = refused ? *refused : (result.firstError ? describe(result.firstError) : QString());
        Q_EMIT self->changed();
    });
}

void MemorySettingsViewModel::setSearchQuery(const QString &query) {
    if (query == m_query) return;
    m_query = query;
    Q_EMIT changed();
}

void MemorySettingsViewModel::performSearch() {
    if (m_query.isEmpty() || !m_services.memory) return;  // a query of blanks is searched
    // A counter and not a flag, because a second search can start before the first has answered:
    // two running make 2, and isSearching() turns false when both have called back.
    ++m_searching;
    Q_EMIT changed();
    startMemorySearch(this, m_services.memory, m_query, 5, [this](std::optional<MemoryHits> hits) {
        // Lowered before reload(), whose changed() then lets QML read the new count and the new
        // cards together.
        --m_searching;
        // No value means there are no hits to take over, so those of the previous search stay on
        // show. An empty list is a real answer and replaces them.
        if (hits) m_hits = std::move(*hits);
        reload();
    });
}

// Hits are kept apart from cards so that a store change can rebuild the cards without searching
// again. They are matched with freshly read rows, so an edited memory shows its present content.
void MemorySettingsViewModel::showResults() {
    std::vector<MemoryCardListModel::Card> cards;
    if (!m_hits.empty() && m_context) {
        const auto rows = readMemoryRows(*m_context);
        // found runs parallel to m_hits, slot for slot. A slot without a row is skipped: three
        // hits of which one was deleted give two cards, while m_hits still holds three.
        const auto found = rowsById(rows, m_hits);
        for (size_t i = 0; i < m_hits.size(); ++i)
            if (found[i]) cards.push_back({*found[i], m_hits[i].second});
    }
    // Set even when cards is empty; that is how clearAll() and a search without matches empty the
    // list.
    m_results->setCards(std::move(cards));
    Q_EMIT changed();
}

void MemorySettingsViewModel::openAddMemory() {
    // The slot receives closeAddMemory() as its callback, so a close that comes through it emits
    // changed() too. If the slot reports that nothing was opened, there is no signal.
    if (m_addMemory.open(m_services.makeAddMemory, this, [this] { closeAddMemory(); })) Q_EMIT changed();
}

void MemorySettingsViewModel::closeAddMemory() {
    if (m_addMemory.close()) Q_EMIT changed();
}

QStringList MemorySettingsViewModel::memoriesFileFilters() {
    return {QMimeDatabase().mimeTypeForName(QStringLiteral("application/json")).filterString()};
}

QUrl MemorySettingsViewModel::proposedExportFile() {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                               QStringLiteral("/Pellix_Memories.json"));
}

QString MemorySettingsViewModel::clearConfirmation() const {
    return QStringLiteral("This will permanently delete all ") + QString::number(memoryCount()) +
           QStringLiteral(" stored memories. This cannot be undone.");
}

void MemorySettingsViewModel::showAlert(const QString &title, const QString &message) {
    m_alertTitle = title;
    m_alertMessage = message;
    Q_EMIT changed();
}

void MemorySettingsViewModel::dismissAlert() { showAlert({}, {}); }

void MemorySettingsViewModel::clearAll() {
    if (!m_services.memory || !m_context) return;
    // The hits go before the deletion starts, so the cards disappear at once instead of staying
    // until it is done.
    m_hits.clear();
    showResults();
    QPointer<MemorySettingsViewModel> self(this);
    async::spawnOnMain([self, memory = m_services.memory, context = m_context](std::stop_token) -> QCoro::Task<void> {
        auto clearing = memory->clearAll(context);
        // The result is awaited even when the screen is gone; self matters just for the alert.
        // Success shows no message, and the stored count is left for a later reload() to read.
        const auto cleared = co_await std::move(clearing);
        // A deletion the file refused comes back at the next launch: say so, never "cleared".
        if (self && !cleared)
            self->showAlert(QStringLiteral("Couldn't Clear Memory"),
                            QStringLiteral("Some memories could not be deleted: ") + cleared.error().message());
    });
}

void MemorySettingsViewModel::exportTo(const QUrl &file) {
    if (!m_services.memory || !m_context || !file.isLocalFile()) return;
    QByteArray data;
    try {
        // All the data is gathered before the target is opened, so a throw here leaves an existing
        // file as it was.
        data = m_services.memory->exportAll(*m_context);
    } catch (const std::exception &e) {
        showAlert(QStringLiteral("Export Failed"), QString::fromUtf8(e.what()));
        return;
    }
    // Every memory is private: the file is the user's alone, and a failed write keeps the old
    // file whole rather than leaving a truncated one that looks like a backup.
    QSaveFile out(file.toLocalFile());
    // The order of this chain matters. open() works on a temporary file, the permissions are
    // narrowed before the first byte goes in, a short write counts as a failure, and commit() puts
    // the finished file in place. The first step that fails stops the rest, and a QSaveFile that
    // was not committed discards its temporary file.
    const bool written = out.open(QIODevice::WriteOnly) &&
                         out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         out.write(data) == data.size() && out.commit();
    if (!written) showAlert(QStringLiteral("Export Failed"), QStringLiteral("The file could not be written: ") + out.errorString());
}

void MemorySettingsViewModel::importFrom(const QUrl &file) {
    if (!m_services.memory || !file.isLocalFile()) return;
    const QString path = file.toLocalFile();
    // Refuses by the reported size first, so that an oversized file is not loaded into memory just
    // to be turned down.
    if (QFileInfo(path).size() > maxImportBytes) {
        showAlert(QStringLiteral("Import Failed"), QStringLiteral("The file is larger than 64 MB, too large for a memories file."));
        return;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return;  // unreadable: nothing to say beyond the picker
    // Asks for one byte over the limit, 67,108,865 instead of 67,108,864. A file that grew after
    // the size check, or whose size was reported too small, then shows itself by filling that
    // extra byte, and is refused below instead of being imported cut short.
    const QByteArray data = in.read(maxImportBytes + 1);
    if (data.size() > maxImportBytes) {
        showAlert(QStringLiteral("Import Failed"), QStringLiteral("The file is larger than 64 MB, too large for a memories file."));
        return;
    }
    QPointer<MemorySettingsViewModel> self(this);
    async::spawnOnMain([self, memory = m_services.memory, context = m_context, data](std::stop_token) -> QCoro::Task<void> {
        memory::MemoryImportResult result;
        try {
            auto importing = memory->importFromData(data, context, {});
            result = co_await std::move(importing);
        } catch (...) {
            // A thrown error is put where the service reports its own, so the message below
            // handles both in one way.
            result.error = std::current_exception();
        }
        if (!self) co_return;
        QString message = QString::number(result.count) + QStringLiteral(" memories imported successfully.");
        // What stopped it, so a count of 0 after a refusal is not taken for a file of duplicates.
        if (result.error) message += QStringLiteral(" The import stopped: ") + describe(result.error);
        self->showAlert(QStringLiteral("Import Complete"), message);
    });
}

QString MemorySettingsViewModel::digestText() const {
    // A text from this screen's own run comes before the time of the last digest, so a failure
    // message is not hidden by an older success.
    if (m_latestDigest) return *m_latestDigest;
    if (m_services.digest)
        if (const auto at = m_services.digest->lastGeneratedAt())
            return QStringLiteral("Last generated ") + relativeDateText(*at, QDateTime::currentDateTimeUtc()).toLower();
    return {};
}

// One run at a time per screen: the flag is raised before the first suspension and lowered after
// the outcome has been stored.
void MemorySettingsViewModel::generateDigest() {
    if (m_generatingDigest || !m_services.digest) return;
    m_generatingDigest = true;
    Q_EMIT changed();
    QPointer<MemorySettingsViewModel> self(this);
    async::spawnOnMain([self, digest = m_services.digest, context = m_context](std::stop_token) -> QCoro::Task<void> {
        auto asking = digest->requestNotificationAuthorization();
        // Generation waits until the permission request has been answered, but the answer is not
        // looked at: the digest is made whether notifications were allowed or not.
        co_await std::move(asking);
        auto generating = digest->generateAndStore(context, true);
        const auto outcome = co_await std::move(generating);
        if (!self) co_return;
        using Kind = memory::MemoryDigestService::Outcome::Kind;
        // The three outcomes write to the same field, so digestText() shows a failure or a "try
        // again" in the place of the digest.
        switch (outcome.kind) {
        case Kind::generated: self->m_latestDigest = outcome.digestText; break;
        case Kind::failed:
            // The most specific reason wins: the generation failure, then the store's error, then
            // a fixed sentence, so the text does not end up without a cause when neither is set.
            self->m_latestDigest = outcome.failure ? outcome.failure->description()
                                                   : outcome.storeError.value_or(QStringLiteral("The digest could not be stored."));
            break;
        case Kind::throttled:
            self->m_latestDigest = QStringLiteral("A digest is already being generated — try again in a moment.");
            break;
        }
        self->m_generatingDigest = false;
        Q_EMIT self->changed();
    });
}

}  // namespace pellix::memoryscreens
