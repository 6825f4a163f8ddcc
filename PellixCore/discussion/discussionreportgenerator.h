#pragma once

#include "chat/memoryservices.h"
#include "discussion/consensustracker.h"
#include "discussion/discussionmodel.h"
#include "discussion/discussionreport.h"
#include "store/discussionconfig.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::store {
class ChatThread;
class ModelContext;
}  // namespace pellix::store

namespace pellix::discussion {

// Turns a finished or paused discussion into a report with one model call, files its
// decisions into long-term memory and draws it as a PDF. Main thread only; it never writes to
// the thread.
class DiscussionReportGenerator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY progressChanged)

public:
    static constexpr qsizetype maxMessageLength = 1500;  // user-perceived characters
    static constexpr qsizetype maxSavedDecisions = 20;
    static constexpr qsizetype maxDecisionLength = 500;

    DiscussionReportGenerator(DiscussionModelServices services, std::shared_ptr<chat::LongTermMemory> memory,
                              QObject *parent = nullptr);

    bool isGenerating() const { return m_isGenerating; }
    QString progress() const { return m_progress; }
    // Why the last report came from the text fallback of a refused or failed call; nothing when
    // the model answered.
    std::optional<QString> lastFailure() const { return m_lastFailure; }

    // Never fails: a refused, failed or unreadable reply gives the report the text fallback
    // builds. The contributions carry the counted messages, whatever the model wrote.
    QCoro::Task<DiscussionReport> generateReport(std::shared_ptr<store::ChatThread> thread, QStringList agents,
                                                 QString providerId, QString model,
                                                 QList<store::DiscussionConfig::CustomProviderEntry> customProviders,
                                                 std::stop_token stop = {});
    // Files up to 20 decisions as memories of the thread; a clear of every memory meanwhile
    // drops those not yet filed.
    QCoro::Task<void> saveDecisions(DiscussionReport report, std::shared_ptr<store::ChatThread> thread,
                                    QPointer<store::ModelContext> context, std::stop_token stop = {});
    // Writes the report as an A4 PDF into the private export folder; its path, or nothing.
    std::optional<QString> renderPDF(const DiscussionReport &report, const QString &threadTitle,
                                     const QStringList &participants,
                                     const std::optional<QList<ConsensusItem>> &consensusItems) const;

    // The steps, for tests and for the report screen's own checks.
    struct Transcript {
        QStringList blocks;  // "[speaker]: content" and two line breaks, oldest first
        QHash<QString, qint64> messageCounts;
    };
    static Transcript transcript(const store::ChatThread &thread, const QStringList &agents);
    static QString systemPrompt(const QStringList &agents, const QHash<QString, qint64> &messageCounts);
    static QString userMessage(const QString &transcript);
    // The newest blocks that fit `budgetTokens`, with a line saying how many older ones were left out.
    static QString fittedTranscript(const QStringList &blocks, qint64 budgetTokens);
    static DiscussionReport parseReport(const QString &reply, const QStringList &agents,
                                        const QHash<QString, qint64> &messageCounts, store::Date now);
    static std::optional<QString> extractSection(const QString &text, const QString &keyword);
    static QStringList extractList(const QString &text, const QString &keyword);
    static QString cleanListItem(const QString &line);

Q_SIGNALS:
    void isGeneratingChanged();
    void progressChanged();

private:
    void setState(bool generating, const QString &progress);

    DiscussionModelServices m_services;
    std::shared_ptr<chat::LongTermMemory> m_memory;
    bool m_isGenerating = false;
    QString m_progress;
    std::optional<QString> m_lastFailure;
};

}  // namespace pellix::discussion
