#pragma once

#include "chatviews/modelpickerlogic.h"
#include "local/localmodelmanager.h"
#include "store/modelselection.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <vector>

namespace pellix::chatviews {

using store::AppleIntelligenceStatus;
using store::ProviderAvailability;

// A progress times 100, rounded half away from zero.
int wholePercent(double progress);

using local::LocalModelDownloadState;

// What the picker reads of the on-device model manager; changes arrive through changed().
class LocalModelDownloads : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::vector<LocalModelEntry> standardModels() const = 0;
    virtual std::vector<LocalModelEntry> customModels() const = 0;
    // An entry without a key counts as not downloaded.
    virtual QHash<QString, LocalModelDownloadState> downloadStates() const = 0;
    virtual qsizetype downloadedCount() const = 0;
    // Nothing while that entry downloads; otherwise it starts at 0 % and reports through changed().
    virtual void downloadModel(const LocalModelEntry &entry) = 0;

Q_SIGNALS:
    void changed();
};

// The application's on-device model manager and its catalogue.
class ManagerLocalModelDownloads final : public LocalModelDownloads {
    Q_OBJECT
public:
    explicit ManagerLocalModelDownloads(std::shared_ptr<local::LocalModelManager> manager, QObject *parent = nullptr);
    std::vector<LocalModelEntry> standardModels() const override;
    std::vector<LocalModelEntry> customModels() const override;
    QHash<QString, LocalModelDownloadState> downloadStates() const override { return m_manager->downloadStates(); }
    qsizetype downloadedCount() const override { return qsizetype(m_manager->downloadedModels().size()); }
    void downloadModel(const LocalModelEntry &entry) override { m_manager->downloadModel(entry); }

private:
    std::shared_ptr<local::LocalModelManager> m_manager;
};

// Lists and states held in memory; downloads only record that they were asked for.
class InMemoryLocalModelDownloads final : public LocalModelDownloads {
    Q_OBJECT
public:
    InMemoryLocalModelDownloads(std::vector<LocalModelEntry> standard, std::vector<LocalModelEntry> custom = {},
                                QObject *parent = nullptr);
    std::vector<LocalModelEntry> standardModels() const override { return m_standard; }
    std::vector<LocalModelEntry> customModels() const override { return m_custom; }
    QHash<QString, LocalModelDownloadState> downloadStates() const override { return m_states; }
    qsizetype downloadedCount() const override;
    void downloadModel(const LocalModelEntry &entry) override;

    void setState(const QString &id, LocalModelDownloadState state);
    QStringList requested;

private:
    std::vector<LocalModelEntry> m_standard;
    std::vector<LocalModelEntry> m_custom;
    QHash<QString, LocalModelDownloadState> m_states;
};

}  // namespace pellix::chatviews
