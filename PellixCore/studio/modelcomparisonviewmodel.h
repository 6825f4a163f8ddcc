#pragma once

#include "async/taskhandle.h"
#include "chat/streamingmessage.h"
#include "llm/llmclient.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::store {
class ChatThread;
class ModelContext;
}  // namespace pellix::store

namespace pellix::studio {

// One prompt sent to two provider/model pairs at once, the answers side by side with their time
// and speed; the user keeps one in the thread, and may ask the first side's model to judge them.
// Used on the UI thread. Each side's run is known by its counter: a run whose id is no longer
// its side's counter writes nothing but `settledRuns`.
class ModelComparisonViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root for a comparison thread")
    Q_PROPERTY(QString provider1 READ provider1 WRITE setProvider1 NOTIFY changed)
    Q_PROPERTY(QString model1 READ model1 WRITE setModel1 NOTIFY changed)
    Q_PROPERTY(QString provider2 READ provider2 WRITE setProvider2 NOTIFY changed)
    Q_PROPERTY(QString model2 READ model2 WRITE setModel2 NOTIFY changed)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY changed)
    Q_PROPERTY(bool hasResponse1 READ hasResponse1 NOTIFY response1Changed)
    Q_PROPERTY(QString response1Text READ response1Text NOTIFY response1Changed)
    Q_PROPERTY(bool hasResponse2 READ hasResponse2 NOTIFY response2Changed)
    Q_PROPERTY(QString response2Text READ response2Text NOTIFY response2Changed)
    Q_PROPERTY(bool isGenerating1 READ isGenerating1 NOTIFY changed)
    Q_PROPERTY(bool isGenerating2 READ isGenerating2 NOTIFY changed)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(double time1 READ time1 NOTIFY changed)
    Q_PROPERTY(double time2 READ time2 NOTIFY changed)
    Q_PROPERTY(double tokensPerSecond1 READ tokensPerSecond1 NOTIFY changed)
    Q_PROPERTY(double tokensPerSecond2 READ tokensPerSecond2 NOTIFY changed)
    Q_PROPERTY(bool hasVerdict READ hasVerdict NOTIFY verdictChanged)
    Q_PROPERTY(qint64 verdictWinner READ verdictWinner NOTIFY verdictChanged)
    Q_PROPERTY(QString verdictRationale READ verdictRationale NOTIFY verdictChanged)
    Q_PROPERTY(bool isJudging READ isJudging NOTIFY changed)

public:
    struct JudgeVerdict {
        qint64 winner = 0;  // 1: the first answer, 2: the second, 0: a tie
        QString rationale;
        bool operator==(const JudgeVerdict &) const = default;
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // (provider id, model id, system prompt, user prompt) -> the whole reply.
    using Completion = std::function<QCoro::Task<QString>(QString, QString, QString, QString)>;

    struct Dependencies {
        std::function<std::shared_ptr<llm::LLMClient>(const QString &providerId)> client;
        std::function<std::optional<QString>(const QString &providerId)> apiKey;
        std::function<bool(const QString &providerId)> permits;
        // The monthly cap's text for the provider, without a raise honoured; nothing to go ahead.
        std::function<std::optional<QString>(const QString &providerId)> budgetBlockReason;
        Completion judgeCompletion;
        Clock now;  // monotonic; the steady clock when empty
    };

    ModelComparisonViewModel(std::shared_ptr<store::ChatThread> thread, Dependencies dependencies,
                             QObject *parent = nullptr);

    const std::shared_ptr<store::ChatThread> &thread() const { return m_thread; }
    QString provider1() const { return m_sides[0].provider; }
    QString model1() const { return m_sides[0].model; }
    QString provider2() const { return m_sides[1].provider; }
    QString model2() const { return m_sides[1].model; }
    void setProvider1(const QString &v);
    void setModel1(const QString &v);
    void setProvider2(const QString &v);
    void setModel2(const QString &v);
    QString inputText() const { return m_input; }
    void setInputText(const QString &v);

    const std::optional<chat::StreamingMessage> &response1() const { return m_sides[0].response; }
    const std::optional<chat::StreamingMessage> &response2() const { return m_sides[1].response; }
    bool hasResponse1() const { return m_sides[0].response.has_value(); }
    bool hasResponse2() const { return m_sides[1].response.has_value(); }
    QString response1Text() const { return hasResponse1() ? m_sides[0].response->content : QString(); }
    QString response2Text() const { return hasResponse2() ? m_sides[1].response->content : QString(); }
    bool isGenerating1() const { return m_sides[0].generating; }
    bool isGenerating2() const { return m_sides[1].generating; }
    bool isGenerating() const { return isGenerating1() || isGenerating2(); }
    double time1() const { return m_sides[0].time; }
    double time2() const { return m_sides[1].time; }
    double tokensPerSecond1() const { return m_sides[0].speed; }
    double tokensPerSecond2() const { return m_sides[1].speed; }
    qint64 run1() const { return m_sides[0].run; }
    qint64 run2() const { return m_sides[1].run; }
    qint64 settledRuns() const { return m_settledRuns; }
    // The number of accepted sends; a verdict asked for before the latest one is dropped.
    qint64 sendCount() const { return m_sends; }

    const std::optional<JudgeVerdict> &judgeVerdict() const { return m_verdict; }
    bool hasVerdict() const { return m_verdict.has_value(); }
    qint64 verdictWinner() const { return m_verdict ? m_verdict->winner : 0; }
    QString verdictRationale() const { return m_verdict ? m_verdict->rationale : QString(); }
    bool isJudging() const { return m_judging; }

    // Both sides use this client instead of the provider's own when set.
    void setClientOverride(std::shared_ptr<llm::LLMClient> client) { m_clientOverride = std::move(client); }

    // Sends the input to both sides; a side whose provider lacks consent or budget shows why.
    void sendMessage(store::ModelContext *context);
    Q_INVOKABLE void interruptGeneration();
    // 1 keeps the first answer, any other index the second.
    void pickWinner(int index, store::ModelContext *context);
    Q_INVOKABLE void judge();

    static QString consentBlockMessage(const QString &providerId);
    static const QString &judgeSystemPrompt();
    // The question and both answers, each fenced and cut to 1,500 and 3,000 characters.
    static QString judgeUserPrompt(const QString &boundary, const QString &question, const QString &first,
                                   const QString &second);
    // The verdict a reply holds, or nothing.
    static std::optional<JudgeVerdict> parseVerdict(const QString &reply);

Q_SIGNALS:
    void changed();
    void response1Changed();
    void response2Changed();
    void verdictChanged();

private:
    struct Side {
        QString provider, model;
        std::optional<chat::StreamingMessage> response;
        bool generating = false;
        double time = 0, speed = 0;
        std::optional<async::TaskHandle> task;
        qint64 run = 0;
    };

    std::chrono::steady_clock::time_point now() const;
    std::optional<QString> blockMessage(const QString &providerId) const;
    void startSide(int side, std::vector<llm::LLMMessage> history);
    // Writes a run's progress while it is still its side's current run.
    void update(int side, const QString &text, double elapsed, double speed);
    void setResponse(int side, std::optional<chat::StreamingMessage> response);
    void setResponseContent(int side, const QString &text);
    void setVerdict(std::optional<JudgeVerdict> verdict);
    void emitResponse(int side);
    template <class T, class U>
    void assign(T &field, U &&value);

    std::shared_ptr<store::ChatThread> m_thread;
    Dependencies m_deps;
    std::shared_ptr<llm::LLMClient> m_clientOverride;
    Side m_sides[2];
    QString m_input;
    qint64 m_settledRuns = 0;
    qint64 m_sends = 0;
    std::optional<JudgeVerdict> m_verdict;
    bool m_judging = false;
};

}  // namespace pellix::studio
