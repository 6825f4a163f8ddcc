#pragma once

#include "chat/localmodelcatalog.h"
#include "local/localmodelentry.h"
#include "platform/defaults.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace pellix::local {

// The GGUF models that can run here: the built-in list and the user's own, with the user's
// context-size choices. Pure data and lookup; the settings live in the given defaults.
class LocalModelCatalog {
public:
    static inline const QString customModelsKey = QStringLiteral("Pellix_CustomLocalModels");
    static inline const QString customContextSizesKey = QStringLiteral("Pellix_CustomContextSizes");
    // The Hugging Face hub's address, a setting of the deployment.
    static inline const QString hubAddressKey = QStringLiteral("localModels.huggingFaceBaseURL");
    static inline const QString defaultHubAddress = QStringLiteral("https://huggingface.co");
    // The sizes the screens offer; a stored size outside them is brought inside before use.
    static constexpr qint64 minimumContextSize = 512;
    static constexpr qint64 maximumContextSize = 262144;

    struct RetiredModel {
        QString id;
        QString fileName;
        QString reason;
    };

    // `standard` replaces the built-in list (tests).
    explicit LocalModelCatalog(std::shared_ptr<platform::Defaults> defaults,
                               std::optional<std::vector<LocalModelEntry>> standard = std::nullopt);

    static const std::vector<LocalModelEntry> &builtInModels();
    const std::vector<LocalModelEntry> &standardModels() const { return m_standard; }
    // The first entry whose id or name is `model`: the standard list first, then the custom one.
    std::optional<LocalModelEntry> find(const QString &model) const;
    static const std::vector<RetiredModel> &retiredModels();

    std::vector<LocalModelEntry> customModels() const;
    void setCustomModels(const std::vector<LocalModelEntry> &entries);
    std::vector<LocalModelEntry> allModels() const;
    void addCustomModel(const LocalModelEntry &entry);
    void removeCustomModel(const QString &id);

    QHash<QString, qint64> customContextSizes() const;
    void setCustomContextSizes(const QHash<QString, qint64> &sizes);
    // The stored override unchanged, else the entry's default.
    qint64 contextSize(const LocalModelEntry &entry) const;
    // contextSize() brought within minimumContextSize..maximumContextSize, as llama.cpp gets it.
    quint32 usableContextSize(const LocalModelEntry &entry) const;
    void setContextSize(qint64 size, const QString &id);
    void resetContextSize(const QString &id);

    QString hubAddress() const;
    // <hub>/<repository>/resolve/main/<file>; the hub alone when no URL can be made.
    QUrl downloadURL(const LocalModelEntry &entry) const;

    // Deletes the files of retired models in folder; answers the names it deleted.
    static QStringList removeRetiredModelFiles(const QString &folder);

    const std::shared_ptr<platform::Defaults> &defaults() const { return m_defaults; }

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    std::vector<LocalModelEntry> m_standard;
};

// The catalogue as the chat engine sees it.
class ChatLocalModelCatalog final : public chat::LocalModelCatalog {
public:
    explicit ChatLocalModelCatalog(std::shared_ptr<const local::LocalModelCatalog> catalog)
        : m_catalog(std::move(catalog)) {}

    std::vector<Entry> standardModels() const override;
    std::vector<Entry> customModels() const override;
    qint64 contextSize(const Entry &entry) const override;

private:
    std::shared_ptr<const local::LocalModelCatalog> m_catalog;
};

}  // namespace pellix::local
