#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::store {

class ModelContext;

// The settings of a group discussion, kept as JSON text in ChatThread::discussionConfigJSON.
struct DiscussionConfig {
    struct CustomProviderEntry {
        QString id;
        QString baseURL;
        friend bool operator==(const CustomProviderEntry &, const CustomProviderEntry &) = default;
    };
    // A current custom provider: its id and the address that may be handed to the client factory.
    struct LiveProvider {
        QString id;
        QString sendableBaseURL;
    };

    QString orchestratorProviderId;
    QString orchestratorModel;
    qint64 maxTurns = 0;
    qint64 userInterventionInterval = 0;
    QStringList participatingAgentIds;
    QList<CustomProviderEntry> customProviders;  // written as "customProviderEntries"
    std::optional<QStringList> enabledMCPServers;
    std::optional<QString> playbookRaw;
    std::optional<bool> enableConsensusTracking;
    std::optional<bool> enableVoting;
    std::optional<bool> enableAutoSummary;

    DiscussionConfig(QString orchestratorProviderId, QString orchestratorModel, qint64 maxTurns,
                     qint64 userInterventionInterval, QStringList participatingAgentIds,
                     QList<CustomProviderEntry> customProviders, std::optional<QStringList> enabledMCPServers,
                     std::optional<QString> playbookRaw, bool enableConsensusTracking, bool enableVoting,
                     bool enableAutoSummary);

    // Nothing when a text cannot be written as UTF-8.
    std::optional<QString> toJSON() const;
    // Nothing unless the text is one object of the layout: required keys present, every known key
    // of its own JSON type; unknown keys are ignored.
    static std::optional<DiscussionConfig> fromJSON(const QString &json);

    // Each stored pair with the current address of the provider of that id. A provider that no
    // longer exists answers with the turned-off address, so nothing is sent to an address the
    // user removed. Without a context, or when the fetch fails, the snapshot is returned as is.
    QList<CustomProviderEntry> resolvedProviders(ModelContext *context) const;
    QList<CustomProviderEntry> resolvedProviders(const QList<LiveProvider> &live) const;

    friend bool operator==(const DiscussionConfig &, const DiscussionConfig &) = default;

private:
    DiscussionConfig() = default;
};

}  // namespace pellix::store
