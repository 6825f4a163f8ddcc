#pragma once

#include "discussion/discussionmodel.h"
#include "llm/llmclient.h"
#include "store/discussionconfig.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::discussion {

enum class AgentStance { agree, disagree, neutral, unaddressed };
QString rawValue(AgentStance stance);
// Exactly the four raw values, case-sensitive.
std::optional<AgentStance> agentStanceFromRaw(const QString &raw);

// One tracked claim with each participant's stance on it.
struct ConsensusItem {
    QString id;  // upper-case UUID, made when the claim is first tracked
    QString claim;
    QString raisedBy;
    QMap<QString, AgentStance> stances;  // by agent name

    // agree ÷ addressed × 100, 0 when nothing is addressed.
    double consensusPercentage() const;
    bool operator==(const ConsensusItem &) const = default;
};

// Extracts claims and stances from every agent turn with a model and keeps the growing list.
// Main thread only; the owner restores `items` and stores itemsJSON() with the thread.
class ConsensusTracker : public QObject {
    Q_OBJECT
public:
    // Bounds that keep one reply from growing every later prompt, the stored text and the PDF.
    static constexpr int maxNewClaimsPerReply = 2;
    static constexpr qsizetype maxClaimLength = 300;  // user-perceived characters
    static constexpr qsizetype maxItems = 100;
    static constexpr qsizetype maxTurnLength = 2000;

    ConsensusTracker(QString providerId, QString model,
                     QList<store::DiscussionConfig::CustomProviderEntry> customProviders,
                     DiscussionModelServices services, QObject *parent = nullptr);

    const QList<ConsensusItem> &items() const { return m_items; }
    void setItems(QList<ConsensusItem> items);

    QString providerId() const { return m_providerId; }
    QString model() const { return m_model; }
    const QList<store::DiscussionConfig::CustomProviderEntry> &customProviders() const { return m_customProviders; }
    // Used for the analysis in place of a client from the factory.
    std::shared_ptr<llm::LLMClient> clientOverride;
    // Called each time the items are read to build an analysis prompt.
    std::function<void()> testHookItemsRead;

    // Never fails: a refused or failed analysis leaves the items as they are. The reply is
    // applied to the items as they are when it arrives, so overlapping analyses lose nothing.
    QCoro::Task<void> processAgentTurn(QString agentName, QString content, QStringList allAgentNames,
                                       std::stop_token stop = {});

    // Pretty-printed JSON array, keys sorted; nothing when it cannot be written.
    std::optional<QString> itemsJSON() const;
    QString summaryMarkdown() const;
    // Items of a stored array, one by one: an item that does not read is dropped, the rest
    // kept; anything but an array gives none.
    static QList<ConsensusItem> decodeItems(const QString &json);

    // The prompts of one analysis, for the owner's tests and logs.
    QString existingClaimsText() const;
    static QString systemPrompt(const QString &claimsText);
    static QString userMessage(const QString &agentName, const QString &content);
    // Applies one reply's lines for that agent.
    void applyAnalysis(const QString &reply, const QString &agentName, const QStringList &allAgentNames);

Q_SIGNALS:
    void itemsChanged();

private:
    QList<ConsensusItem> m_items;
    QString m_providerId;
    QString m_model;
    QList<store::DiscussionConfig::CustomProviderEntry> m_customProviders;
    DiscussionModelServices m_services;
};

}  // namespace pellix::discussion
