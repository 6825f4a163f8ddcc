#pragma once

#include "Pellix_Mac/intentservice/intentrunner.h"
#include "async/taskhandle.h"
#include "chatviews/chatmarkdownblockcache.h"
#include "chatviews/chatmarkdownmessage.h"
#include "intents/intentdeclaration.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::intentactions {

// The window that runs one intent by hand: its title and summary, one control per parameter in
// order with the defaults filled in, and the run's dialogue or error. It stands in for the
// parameter editing a desktop's automation framework would offer; every run and every entity
// list goes through the service's own path, so the lock, consent and cap hold as on the bus.
class IntentActionForm : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(IntentActionFormModel)
    QML_UNCREATABLE("The root makes the action form.")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString intentType READ intentType NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // Every intent, as the automation framework lists each action: {typeName, title}.
    Q_PROPERTY(QVariantList intents READ intents CONSTANT)
    // The open intent's parameters in order (changed only when another intent opens, so the
    // controls are not made again while someone types): name, title, description, kind ("text",
    // "longText", "integer", "decimal", "boolean", "choice", "entity"), required, minimum,
    // maximum, step, choices ({value, title}).
    Q_PROPERTY(QVariantList parameters READ parameters NOTIFY parametersChanged)
    Q_PROPERTY(QVariantMap values READ values NOTIFY changed)
    // Per entity parameter: its suggested entities ({id, title, subtitle}), or why none are shown.
    Q_PROPERTY(QVariantMap entityOptions READ entityOptions NOTIFY changed)
    Q_PROPERTY(QVariantMap entityRefusals READ entityRefusals NOTIFY changed)
    Q_PROPERTY(bool canRun READ canRun NOTIFY changed)
    Q_PROPERTY(bool running READ isRunning NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(QString resultDialog READ resultDialog NOTIFY changed)
    Q_PROPERTY(QString resultValue READ resultValue NOTIFY changed)
    // The dialogue as the Markdown views draw it; none without a result.
    Q_PROPERTY(pellix::chatviews::ChatMarkdownMessage *resultMarkdown READ resultMarkdown NOTIFY changed)
    Q_PROPERTY(QString errorDescription READ errorDescription NOTIFY changed)
    Q_PROPERTY(QString errorReason READ errorReason NOTIFY changed)

public:
    // Copies a value to the clipboard; the root hands in the desktop's.
    using CopyText = std::function<void(const QString &)>;
    IntentActionForm(std::weak_ptr<intentservice::IntentRunner> runner, CopyText copy, QObject *parent = nullptr);
    ~IntentActionForm() override;

    bool isOpen() const { return m_declaration != nullptr; }
    QString intentType() const;
    QString title() const;
    QString summary() const;
    QVariantList intents() const;
    QVariantList parameters() const { return m_parameters; }
    QVariantMap values() const { return m_values; }
    QVariantMap entityOptions() const { return m_entityOptions; }
    QVariantMap entityRefusals() const { return m_entityRefusals; }
    bool canRun() const;
    bool isRunning() const { return m_running; }
    bool hasResult() const { return m_hasResult; }
    QString resultDialog() const { return m_resultDialog; }
    QString resultValue() const { return m_resultValue; }
    chatviews::ChatMarkdownMessage *resultMarkdown() const { return m_resultMarkdown; }
    QString errorDescription() const { return m_errorDescription; }
    QString errorReason() const { return m_errorReason; }

    // Opens the form for an intent the service runs, its defaults filled in; false otherwise.
    Q_INVOKABLE bool openIntent(const QString &typeName);
    Q_INVOKABLE void setValue(const QString &name, const QVariant &value);
    Q_INVOKABLE void run();
    Q_INVOKABLE void copyValue();
    // Asks the entity queries again, as after an unlock.
    Q_INVOKABLE void reloadEntities();
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();
    void parametersChanged();
    // Emitted when a form is opened, so its window comes forward.
    void openRequested();

private:
    void clearOutcome();
    static QCoro::Task<void> loadEntities(QPointer<IntentActionForm> self, std::weak_ptr<intentservice::IntentRunner> runner,
                                          quint64 generation, QString name, QString query);
    static QCoro::Task<void> perform(QPointer<IntentActionForm> self, std::weak_ptr<intentservice::IntentRunner> runner,
                                     quint64 generation, QString intent, QVariantMap parameters, std::stop_token stop);
    QVariantMap sentValues() const;

    std::weak_ptr<intentservice::IntentRunner> m_runner;
    CopyText m_copy;
    const intents::IntentDeclaration *m_declaration = nullptr;
    quint64 m_generation = 0;  // a result of an earlier opening writes nothing
    QVariantList m_parameters;
    QVariantMap m_values;
    QVariantMap m_entityOptions;
    QVariantMap m_entityRefusals;
    bool m_running = false;
    bool m_hasResult = false;
    QString m_resultDialog, m_resultValue, m_errorDescription, m_errorReason;
    std::shared_ptr<const chatviews::MarkdownParsing> m_markdownParsing = chatviews::MarkdownParsing::standard();
    chatviews::ChatMarkdownBlockCache m_markdownBlocks;
    QPointer<chatviews::ChatMarkdownMessage> m_resultMarkdown;
    async::TaskHandle m_run;
    std::vector<async::TaskHandle> m_loads;
};

}  // namespace pellix::intentactions
