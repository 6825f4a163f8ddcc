#pragma once

#include "Pellix_Mac/memoryscreens/addmemoryviewmodel.h"
#include "Pellix_Mac/memoryscreens/memorycardlistmodel.h"
#include "Pellix_Mac/memoryscreens/memoryrows.h"
#include "Pellix_Mac/memoryscreens/screenwork.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::memory {
class MemoryExtractionService;
class MemoryDigestService;
}

namespace pellix::memoryscreens {

// The memory section's main screen: what memory holds, how memories are embedded, stored and
// searched, the move of old memories to the chosen embedder, a search, and the way on to the
// browser, the map, the knowledge bases and the meetings. Every setting is written through to
// its service at once; the screen keeps copies only to show them.
class MemorySettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory screens")
    Q_PROPERTY(QString countLine READ countLine NOTIFY changed)
    Q_PROPERTY(QVariantList providerRows READ providerRows NOTIFY changed)
    Q_PROPERTY(int memoryCount READ memoryCount NOTIFY changed)
    Q_PROPERTY(QVariantList providerOptions READ providerOptions CONSTANT)
    Q_PROPERTY(int selectedProvider READ selectedProviderIndex WRITE chooseProvider NOTIFY changed)
    Q_PROPERTY(QString providerDetail READ providerDetail NOTIFY changed)
    Q_PROPERTY(bool showsCustomProviders READ showsCustomProviders NOTIFY changed)
    Q_PROPERTY(QVariantList customProviderOptions READ customProviderOptions NOTIFY changed)
    Q_PROPERTY(int selectedCustomProvider READ selectedCustomProviderIndex WRITE chooseCustomProvider NOTIFY changed)
    Q_PROPERTY(bool showsNoCustomProvidersHint READ showsNoCustomProvidersHint NOTIFY changed)
    Q_PROPERTY(bool showsModelRow READ showsModelRow NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QStringList modelOptions READ modelOptions NOTIFY changed)
    Q_PROPERTY(bool isFetchingModels READ isFetchingModels NOTIFY changed)
    Q_PROPERTY(bool autoStore READ autoStore WRITE setAutoStore NOTIFY changed)
    Q_PROPERTY(bool smartExtraction READ smartExtraction WRITE setSmartExtraction NOTIFY changed)
    Q_PROPERTY(double similarityThreshold READ similarityThreshold WRITE setSimilarityThreshold NOTIFY changed)
    Q_PROPERTY(QString sensitivityText READ sensitivityText NOTIFY changed)
    Q_PROPERTY(QStringList explanationLines READ explanationLines NOTIFY changed)
    Q_PROPERTY(QString cloudExplanation READ cloudExplanation NOTIFY changed)
    Q_PROPERTY(int entriesToMigrate READ entriesToMigrate NOTIFY changed)
    Q_PROPERTY(bool isMigrating READ isMigrating NOTIFY changed)
    Q_PROPERTY(double migrationProgress READ migrationProgress NOTIFY changed)
    Q_PROPERTY(QString migrationStatus READ migrationStatus NOTIFY changed)
    Q_PROPERTY(bool migrationFailed READ migrationFailed NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
    Q_PROPERTY(MemoryCardListModel *results READ results CONSTANT)
    Q_PROPERTY(AddMemoryViewModel *addMemory READ addMemory NOTIFY changed)
    Q_PROPERTY(bool canClearOrExport READ canClearOrExport NOTIFY changed)
    Q_PROPERTY(QString clearConfirmation READ clearConfirmation NOTIFY changed)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY changed)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY changed)
    Q_PROPERTY(bool isGeneratingDigest READ isGeneratingDigest NOTIFY changed)
    Q_PROPERTY(QString digestText READ digestText NOTIFY changed)
    Q_PROPERTY(QStringList memoriesFileFilters READ memoriesFileFilters CONSTANT)
    Q_PROPERTY(QUrl proposedExportFile READ proposedExportFile CONSTANT)

public:
    struct Services {
        std::shared_ptr<memory::VectorMemoryService> memory;
        std::shared_ptr<embedding::EmbeddingService> embedding;
        std::shared_ptr<memory::MemoryExtractionService> extraction;
        std::shared_ptr<memory::MemoryDigestService> digest;
        store::ModelContext *context = nullptr;
        std::function<std::unique_ptr<AddMemoryViewModel>()> makeAddMemory;
        // The model ids a provider offers, its key read by the caller; empty when none could be had.
        std::function<QCoro::Task<QStringList>(QString providerId, std::optional<QString> baseURL)> fetchModels;
    };
    explicit MemorySettingsViewModel(Services services, QObject *parent = nullptr);
    ~MemorySettingsViewModel() override;

    QString countLine() const;
    QVariantList providerRows() const;
    int memoryCount() const { return int(m_providers.size()); }
    QVariantList providerOptions() const;
    int selectedProviderIndex() const { return m_provider; }
    void chooseProvider(int index);
    QString providerDetail() const;
    bool showsCustomProviders() const;
    QVariantList customProviderOptions() const;
    int selectedCustomProviderIndex() const;
    void chooseCustomProvider(int index);
    bool showsNoCustomProvidersHint() const { return showsCustomProviders() && m_customProviders.empty(); }
    bool showsModelRow() const;
    QString model() const;
    void setModel(const QString &model);
    // The fetched list, the current model first when it is not in it; empty: type the model.
    QStringList modelOptions() const;
    bool isFetchingModels() const { return m_fetchingModels; }
    bool autoStore() const { return m_autoStore; }
    void setAutoStore(bool on);
    bool smartExtraction() const;
    void setSmartExtraction(bool on);
    double similarityThreshold() const { return m_threshold; }
    void setSimilarityThreshold(double value);
    QString sensitivityText() const;
    QStringList explanationLines() const;
    QString cloudExplanation() const;
    int entriesToMigrate() const;
    bool isMigrating() const { return m_migrating; }
    double migrationProgress() const { return m_migrationProgress; }
    // After a run: how many moved, and when some failed, how many and the first error.
    QString migrationStatus() const;
    bool migrationFailed() const { return m_migrationFailed > 0; }
    QString searchQuery() const { return m_query; }
    void setSearchQuery(const QString &query);
    bool isSearching() const { return m_searching > 0; }
    MemoryCardListModel *results() const { return m_results.get(); }
    AddMemoryViewModel *addMemory() const { return m_addMemory.get(); }

    bool canClearOrExport() const { return memoryCount() > 0; }
    QString clearConfirmation() const;
    // The alert shown after an export, an import or a clear; empty: none.
    QString alertTitle() const { return m_alertTitle; }
    QString alertMessage() const { return m_alertMessage; }
    bool isGeneratingDigest() const { return m_generatingDigest; }
    // The digest made here or why it failed; else when the last one was made; else nothing.
    QString digestText() const;

    // The file dialogs' filter for a memories file (JSON), as the MIME database names it.
    static QStringList memoriesFileFilters();
    // "Pellix_Memories.json" in the user's documents.
    static QUrl proposedExportFile();

    // Files bigger than this are refused before they are read.
    static constexpr qint64 maxImportBytes = 64LL << 20;

    // The model list of OpenAI or of the chosen custom provider while it is turned on.
    Q_INVOKABLE void fetchModels();
    Q_INVOKABLE void clearAll();
    // Writes every memory to the file, replacing it only once the whole file is written;
    // readable by the user alone.
    Q_INVOKABLE void exportTo(const QUrl &file);
    Q_INVOKABLE void importFrom(const QUrl &file);
    Q_INVOKABLE void dismissAlert();
    Q_INVOKABLE void generateDigest();
    Q_INVOKABLE void migrate();
    Q_INVOKABLE void performSearch();
    Q_INVOKABLE void openAddMemory();
    Q_INVOKABLE void closeAddMemory();
    void reload();

Q_SIGNALS:
    void changed();

private:
    struct CustomProviderRow {
        QString id, name, baseURL;
        bool isEnabled = false;
    };
    QString providerRaw() const;
    const CustomProviderRow *customProvider(const std::optional<QString> &id) const;
    std::vector<CustomProviderRow> enabledCustomProviders() const;
    void showResults();
    void showAlert(const QString &title, const QString &message);

    Services m_services;
    QPointer<store::ModelContext> m_context;
    std::unique_ptr<MemoryStoreWatch> m_watch;
    std::vector<QString> m_providers;  // each memory's embedder tag, in the store's order
    std::vector<CustomProviderRow> m_customProviders;  // by name
    int m_provider = 0;
    QString m_openAIModel, m_customModel;
    std::optional<QString> m_customProviderId;
    bool m_autoStore = true;
    double m_threshold = 0.45;
    bool m_migrating = false;
    double m_migrationProgress = 0;
    qint64 m_migrated = 0, m_migrationFailed = 0;
    QString m_migrationError;
    bool m_migrationRan = false;
    QString m_query;
    int m_searching = 0;
    MemoryHits m_hits;
    std::unique_ptr<MemoryCardListModel> m_results;
    AddMemorySlot m_addMemory;
    QString m_alertTitle, m_alertMessage;
    bool m_generatingDigest = false;
    QStringList m_availableModels;
    bool m_fetchingModels = false;
    std::optional<QString> m_latestDigest;
};

}  // namespace pellix::memoryscreens
