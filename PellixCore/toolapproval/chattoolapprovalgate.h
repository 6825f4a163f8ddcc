#pragma once

#include "async/asyncevent.h"
#include "platform/clock.h"
#include "toolapproval/computerusestate.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::toolapproval {

struct ToolReviewItem {
    int id = 0;  // the call's position in the reviewed list
    QString name;
    QString arguments;
    bool isComputerUse() const;
    bool operator==(const ToolReviewItem &) const = default;
};

struct ToolApprovalBatch {
    QString id;  // upper-case UUID
    std::vector<ToolReviewItem> items;
    bool includesComputerUse() const;
    bool operator==(const ToolApprovalBatch &) const = default;
};

struct ToolReviewCall {
    QString name;
    QString arguments;
};

// Holds the calls of one model reply that need the user until the approval panel answers them
// as one batch; the oldest batch is answered first. Main thread only.
class ChatToolApprovalGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    using ApprovalPredicate = std::function<bool(const QString &name, const QString &arguments)>;

    static inline const QString defaultDenial =
        QStringLiteral("The user declined this action. Do not retry it; ask what they would like instead.");
    static inline const QString denialWithReasonPrefix = QStringLiteral("The user declined this action: ");
    static inline const QString cancelledText = QStringLiteral("The request was cancelled.");
    static inline const QString gateOffComputerUseText = QStringLiteral(
        "Computer Use needs the user's approval, and no approval screen is available here, so the action was not run.");
    static inline const QString gateOffToolText =
        QStringLiteral("This tool needs the user's approval, and no approval screen is available here, so it was not run.");
    static inline const QString fallbackResult = QStringLiteral("{\"error\":\"declined\"}");
    static constexpr double sessionIdleSeconds = 300;

    // requiresApproval: the autonomous classifier when empty.
    ChatToolApprovalGate(std::shared_ptr<platform::Clock> clock, std::shared_ptr<ComputerUsePolicy> computerUse,
                         ComputerUseActivity *activity, ApprovalPredicate requiresApproval = {},
                         QObject *parent = nullptr);
    ~ChatToolApprovalGate() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    const std::optional<ToolApprovalBatch> &pending() const { return m_pending; }

    // Replacement results by call position; absent positions run. A stop denies the batch.
    QCoro::Task<QMap<int, QString>> review(std::vector<ToolReviewCall> calls, qint64 nowMs, std::stop_token stop = {});
    // One call the approval policy already sent for review: it is always put to the user.
    // Nothing when approved, else the refusal text.
    QCoro::Task<std::optional<QString>> review(QString name, QString arguments, std::stop_token stop = {});

    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny(const QString &reason = {});
    void cancelAll(const QString &reason);

    // {"error":"<message>"} written compactly.
    static QString refusalJSON(const QString &message);

Q_SIGNALS:
    void isEnabledChanged();
    void pendingChanged();

private:
    struct Waiter {
        async::AsyncEvent resumed;
        std::optional<QString> denial;  // nothing: approved
    };
    struct Entry {
        ToolApprovalBatch batch;
        std::shared_ptr<Waiter> waiter;
    };

    QCoro::Task<QMap<int, QString>> reviewItems(std::vector<ToolReviewItem> items, bool forceApproval, qint64 nowMs,
                                                std::stop_token stop);
    void resolve(const QString &batchId, std::optional<QString> denial);
    void setPending(std::optional<ToolApprovalBatch> batch);
    void rearm(qint64 nowMs, std::optional<qint64> lastTouchBefore);

    std::shared_ptr<platform::Clock> m_clock;
    std::shared_ptr<ComputerUsePolicy> m_computerUse;
    ComputerUseActivity *m_activity;
    ApprovalPredicate m_requiresApproval;
    bool m_enabled = false;
    std::optional<ToolApprovalBatch> m_pending;
    std::deque<Entry> m_queue;
};

}  // namespace pellix::toolapproval
