#pragma once

#include "account/plusclock.h"
#include "async/notifybatch.h"
#include "async/taskhandle.h"
#include "includedai/airequestlimiter.h"
#include "includedai/includedaiconsent.h"
#include "includedai/includedaistate.h"
#include "includedai/plusaiclient.h"
#include "includedaibase/includedaiservicing.h"

#include <QLocale>
#include <QObject>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::includedai {

// The one long-lived object behind "Pellix Included": what the client knows of the account's use
// of the hosted model, the published state derived from it, and the check before every request.
// Main thread; made with make(), since its readings hold it weakly.
class IncludedAIService final : public QObject,
                                public IncludedAIServicing,
                                public std::enable_shared_from_this<IncludedAIService> {
    Q_OBJECT
public:
    static constexpr qint64 minReadGapMs = 2000;
    static constexpr qint64 moduleOffHoldMs = 300000;

    struct Dependencies {
        std::shared_ptr<IncludedAIAPI> api;  // only its usage call is used here
        std::shared_ptr<PrivateCloudEngine> pcc;  // none on Linux
        std::shared_ptr<IncludedAIConsentStoring> consent;
        bool buildEnabled = false;
        IncludedAIInputs inputs;
        // Fetches the server flags again if they are stale; never fails.
        std::function<QCoro::Task<void>()> refreshFlags;
        // The freshest known credits flag; none: not fetched yet.
        std::function<std::optional<bool>()> creditsFlagSource;
        std::shared_ptr<account::PlusClock> clock;
        std::shared_ptr<AIRequestLimiter> limiter;  // none: its own, 8 a minute on this clock
        std::shared_ptr<IncludedAIConsentGate> gate;
    };

    static std::shared_ptr<IncludedAIService> make(Dependencies dependencies);
    ~IncludedAIService() override;

    const IncludedAIState &state() const { return m_state; }
    const IncludedAIInputs &inputs() const { return m_inputs; }
    // The usage record's limits when it has some, else the defaults.
    AILimits limits() const;
    // How many usage readings started, and how often forget() ran.
    int readingsStarted() const { return m_readingsStarted; }
    quint64 forgetCount() const { return m_forgets; }

    void update(const IncludedAIInputs &inputs);
    void refresh() { recompute(); }
    // Drops everything learnt about the account but the consent. A reading already running
    // finishes, and changes nothing.
    void forget();
    QCoro::Task<void> onOpen();
    QCoro::Task<void> refreshUsage(bool force);
    QCoro::Task<std::optional<IncludedAIProblem>> preflightProblem(std::stop_token stop = {}) override;
    // The engine that must answer; throws IncludedAIError without a request id.
    QCoro::Task<IncludedAIEngine> checkBeforeSend();
    void onReply(const std::optional<AIUsageInfo> &info);
    void onProblem(const IncludedAIProblem &problem);
    void grantConsent(const QString &shownVersion) override;
    std::optional<QString> requiredConsentVersion() const override;
    void withdrawConsent();

    // The renewal date as people read it: the locale's medium date style (CLDR), no time.
    static QString formatReset(const QDateTime &date, const QTimeZone &timeZone, const QLocale &locale);
    // The first instant of the calendar month after the one holding moment, in UTC.
    static QDateTime startOfNextMonthUTC(const QDateTime &moment);

Q_SIGNALS:
    // The published state changed (only when it differs).
    void stateChanged();

private:
    explicit IncludedAIService(Dependencies dependencies);

    qint64 nowMs() const { return m_deps.clock->nowMs(); }
    std::optional<bool> effectiveCreditsFlag() const;
    bool heldOff() const { return nowMs() < m_moduleOffUntilMs; }
    bool pccUsable() const;
    bool isUsedUp() const;
    IncludedAIStateSources sources() const;
    void recompute();
    static QCoro::Task<void> read(std::weak_ptr<IncludedAIService> weak, std::stop_token stop);

    Dependencies m_deps;
    IncludedAIState m_state;
    IncludedAIInputs m_inputs;
    std::optional<AIUsage> m_usage;
    UsageLoad m_usageLoad = UsageLoad::idle;
    std::optional<IncludedAIProcessor> m_processor;
    qint64 m_moduleOffUntilMs = 0;
    std::optional<QDateTime> m_usedUpUntil;
    qint64 m_lastReadMs = 0;
    std::optional<async::TaskHandle> m_reading;
    // Counts forget(): a reading that started before the latest one writes nothing.
    quint64 m_forgets = 0;
    int m_readingsStarted = 0;
    async::NotifyBatcher m_batch;
};

}  // namespace pellix::includedai
