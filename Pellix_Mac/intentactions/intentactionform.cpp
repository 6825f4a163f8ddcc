/*
 * Keeps the state of a form that runs one intent by hand. openIntent picks a declaration and fills
 * in its rows and defaults, setValue edits the values, and run sends them through IntentRunner,
 * ending in a result, an error or a closed form. Entity lists and runs come back through
 * coroutines that may finish late, so each carries the generation it started with and drops its
 * answer once openIntent or close has raised m_generation.
 */
#include "Pellix_Mac/intentactions/intentactionform.h"

#include "intents/intentenums.h"

#include <QPointer>
#include <QSet>

namespace pellix::intentactions {

using intents::IntentParameterType;
using intentservice::IntentRunner;

namespace {

// Null for a name outside these five. The row then gets an empty choice list, and the summary
// shows the raw value.
const intents::IntentEnumDescription *enumDescription(const QString &name) {
    for (const auto *e : {&intents::responseStyleEnum(), &intents::memoryCategoryEnum(), &intents::exportFormatEnum(),
                          &intents::translateFormalityEnum(), &intents::rewriteGoalEnum()})
        if (e->name == name) return e;
    return nullptr;
}

// The texts a person writes at length get an area rather than a line.
bool isLongText(const QString &name) {
    static const QSet<QString> names{QStringLiteral("text"), QStringLiteral("content"), QStringLiteral("prompt"),
                                     QStringLiteral("codeDescription"), QStringLiteral("customSystemPrompt"),
                                     QStringLiteral("customInstructions")};
    return names.contains(name);
}

// The switch has no default, so a compiler can warn when a new type lacks a case. The return after
// it covers a value outside the enumeration.
QString kindOf(const intents::IntentParameter &p) {
    switch (p.type) {
    case IntentParameterType::string: return isLongText(p.name) ? QStringLiteral("longText") : QStringLiteral("text");
    case IntentParameterType::integer: return QStringLiteral("integer");
    case IntentParameterType::decimal: return QStringLiteral("decimal");
    case IntentParameterType::boolean: return QStringLiteral("boolean");
    case IntentParameterType::enumeration: return QStringLiteral("choice");
    case IntentParameterType::entity: return QStringLiteral("entity");
    }
    return QStringLiteral("text");
}

QVariantMap row(const intents::IntentParameter &p) {
    QVariantMap r{{QStringLiteral("name"), p.name},
                  {QStringLiteral("title"), p.title},
                  {QStringLiteral("description"), p.description},
                  {QStringLiteral("kind"), kindOf(p)},
                  {QStringLiteral("required"), p.required}};
    // A bound the parameter lacks leaves its key out altogether, so the view has to cope with a
    // missing minimum or maximum.
    if (p.minimum) r[QStringLiteral("minimum")] = *p.minimum;
    if (p.maximum) r[QStringLiteral("maximum")] = *p.maximum;
    r[QStringLiteral("step")] = p.type == IntentParameterType::decimal ? 0.1 : 1.0;
    if (p.type == IntentParameterType::enumeration) {
        QVariantList choices;
        if (const auto *e = enumDescription(p.enumName))
            for (const auto &c : e->cases) choices.push_back(QVariantMap{{QStringLiteral("value"), c.rawValue},
                                                                         {QStringLiteral("title"), c.title}});
        r[QStringLiteral("choices")] = choices;
    }
    return r;
}

// Only a missing value or an empty string counts as empty. A boolean false or a number 0 is a real
// value and satisfies a required parameter.
bool isEmptyValue(const QVariant &v) { return !v.isValid() || (v.typeId() == QMetaType::QString && v.toString().isEmpty()); }

// The ellipsis counts towards the limit: 60 characters stay whole, while 61 become the first 59
// plus the ellipsis.
QString shortened(QString text) {
    text.replace(u'\n', u' ');
    constexpr qsizetype most = 60;
    return text.size() > most ? text.left(most - 1) + u'\u2026' : text;
}

}  // namespace

// The runner is held weakly, so an open form does not keep the service alive. Whoever needs it
// locks it at that moment and treats a failed lock as not served.
IntentActionForm::IntentActionForm(std::weak_ptr<IntentRunner> runner, CopyText copy, QObject *parent)
    : QObject(parent), m_runner(std::move(runner)), m_copy(std::move(copy)) {}

// QObject would delete the children only after this class's members are gone, m_markdownBlocks
// among them. Searching the children also finds messages that clearOutcome has queued for deletion
// and m_resultMarkdown no longer points to.
IntentActionForm::~IntentActionForm() {
    // Before the block cache it reads goes.
    for (auto *message : findChildren<chatviews::ChatMarkdownMessage *>(Qt::FindDirectChildrenOnly)) delete message;
    m_run.cancel();
    for (const auto &l : m_loads) l.cancel();
}

QString IntentActionForm::intentType() const { return m_declaration ? m_declaration->typeName : QString(); }
QString IntentActionForm::title() const { return m_declaration ? m_declaration->title : QString(); }

QString IntentActionForm::summary() const {
    if (!m_declaration) return {};
    // The summary's own words stay between its parameters: "Translate " + text + " to " + language.
    QString out = m_declaration->summaryText;
    // The parameter names come as one string separated by spaces, in the order the summary shows
    // them.
    const QStringList names = m_declaration->summaryParameter.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const auto *p = m_declaration->parameter(name);
        if (!p) continue;
        // Join i - 1 stands before parameter i: with the names "text language" and the single join
        // " to ", language takes join 0. A missing join becomes a space.
        if (i > 0) out += m_declaration->summaryJoins.value(i - 1, QStringLiteral(" "));
        const QVariant v = m_values.value(name);
        // The title holds the place of a value not yet given.
        QString shown = p->title;
        if (!isEmptyValue(v)) {
            shown = v.toString();
            // The value of an entity is its id. Until the options have loaded, or if none matches,
            // the id itself is shown.
            if (p->type == IntentParameterType::entity)
                for (const auto &o : m_entityOptions.value(name).toList())
                    if (o.toMap().value(QStringLiteral("id")) == v) shown = o.toMap().value(QStringLiteral("title")).toString();
            if (p->type == IntentParameterType::enumeration)
                if (const auto *e = enumDescription(p->enumName))
                    for (const auto &c : e->cases)
                        if (c.rawValue == shown) shown = c.title;
        }
        out += shortened(shown);
    }
    return out.trimmed();
}

QVariantList IntentActionForm::intents() const {
    QVariantList out;
    const auto runner = m_runner.lock();
    for (const auto &d : intents::intentDeclarations())
        if (runner && runner->serves(d.typeName))
            out.push_back(QVariantMap{{QStringLiteral("typeName"), d.typeName}, {QStringLiteral("title"), d.title}});
    return out;
}

// Also false during a run, which is what keeps run from starting a second one.
bool IntentActionForm::canRun() const {
    if (!m_declaration || m_running) return false;
    for (const auto &p : m_declaration->parameters)
        if (p.required && isEmptyValue(m_values.value(p.name))) return false;
    return true;
}

// Emits nothing. openIntent, run and close emit changed afterwards, when the rest of their state
// is in place.
void IntentActionForm::clearOutcome() {
    // Later, since the view may still hold it for this turn.
    if (m_resultMarkdown) m_resultMarkdown->deleteLater();
    m_resultMarkdown = nullptr;
    m_hasResult = false;
    m_resultDialog.clear();
    m_resultValue.clear();
    m_errorDescription.clear();
    m_errorReason.clear();
}

bool IntentActionForm::openIntent(const QString &typeName) {
    const auto *d = intents::intentDeclaration(typeName);
    const auto runner = m_runner.lock();
    // Refuses before anything is touched, so a form already open stays as it was.
    if (!d || !runner || !runner->serves(typeName)) return false;
    ++m_generation;
    m_run.cancel();
    // The earlier run is now outdated and returns before its own reset of m_running, so the reset
    // has to happen here.
    m_running = false;
    m_declaration = d;
    m_parameters.clear();
    m_values.clear();
    for (const auto &p : d->parameters) {
        m_parameters.push_back(row(p));
        // A parameter without a default gets no entry at all, which canRun and sentValues both
        // read as empty.
        if (p.defaultValue.isValid()) m_values[p.name] = p.defaultValue;
    }
    clearOutcome();
    reloadEntities();
    Q_EMIT parametersChanged();
    Q_EMIT changed();
    Q_EMIT openRequested();
    return true;
}

// Leaves m_generation and m_values alone, so what was typed is kept and a run under way can still
// report.
void IntentActionForm::reloadEntities() {
    for (const auto &l : m_loads) l.cancel();
    m_loads.clear();
    m_entityOptions.clear();
    m_entityRefusals.clear();
    if (!m_declaration) return;
    for (const auto &p : m_declaration->parameters) {
        if (p.type != IntentParameterType::entity) continue;
        // The closure only forwards copies. loadEntities is static and takes its arguments by
        // value, so its frame needs neither this closure nor the form to stay alive.
        m_loads.push_back(async::spawnOnMain([self = QPointer(this), runner = m_runner, generation = m_generation,
                                              name = p.name, query = p.query](std::stop_token) {
            return loadEntities(self, runner, generation, name, query);
        }));
    }
    Q_EMIT changed();
}

QCoro::Task<void> IntentActionForm::loadEntities(QPointer<IntentActionForm> self, std::weak_ptr<IntentRunner> runner,
                                                 quint64 generation, QString name, QString query) {
    auto rows = co_await IntentRunner::entities(runner, query, std::nullopt);
    // The form may have been destroyed during the wait, so self is tested before any member is
    // read.
    if (!self || self->m_generation != generation) co_return;
    if (!rows) {
        // Kept per parameter, so one refused query does not hide the options of the others.
        self->m_entityRefusals[name] = rows.error().message;
    } else {
        QVariantList options;
        for (const auto &r : *rows)
            options.push_back(QVariantMap{{QStringLiteral("id"), r.id},
                                          {QStringLiteral("title"), r.title},
                                          {QStringLiteral("subtitle"), r.subtitle}});
        self->m_entityOptions[name] = options;
    }
    Q_EMIT self->changed();
}

void IntentActionForm::setValue(const QString &name, const QVariant &value) {
    if (!m_declaration || !m_declaration->parameter(name)) return;
    // value() returns an invalid variant for a missing name, so comparison alone would take an
    // invalid value for one already stored. The contains test tells the two apart.
    if (m_values.value(name) == value && m_values.contains(name)) return;
    m_values[name] = value;
    Q_EMIT changed();
}

// An optional parameter left empty is absent, so the intent takes its default.
QVariantMap IntentActionForm::sentValues() const {
    // Needs an open form, since m_declaration is used unchecked; run calls this only after canRun
    // has found it set.
    QVariantMap out;
    for (const auto &p : m_declaration->parameters) {
        if (!m_values.contains(p.name)) continue;
        QVariant v = m_values.value(p.name);
        const bool text = p.type == IntentParameterType::string;
        // A cleared text that has a default is sent as an empty string, because leaving it out
        // would bring the default back. A cleared number is left out.
        if (isEmptyValue(v) && !(text && p.defaultValue.isValid())) continue;
        // Controls may store a value in another type, so it is converted to the declared one: the
        // string "5" goes out as the integer 5. Choices and entities go out as strings.
        switch (p.type) {
        case IntentParameterType::integer: v = v.toLongLong(); break;
        case IntentParameterType::decimal: v = v.toDouble(); break;
        case IntentParameterType::boolean: v = v.toBool(); break;
        default: v = v.toString(); break;
        }
        out[p.name] = v;
    }
    return out;
}

void IntentActionForm::run() {
    if (!canRun()) return;
    m_running = true;
    clearOutcome();
    Q_EMIT changed();
    // The values are copied at the start, so edits made during the run do not reach it.
    m_run = async::spawnOnMain([self = QPointer(this), runner = m_runner, generation = m_generation,
                                intent = m_declaration->typeName, values = sentValues()](std::stop_token stop) {
        return perform(self, runner, generation, intent, values, stop);
    });
}

QCoro::Task<void> IntentActionForm::perform(QPointer<IntentActionForm> self, std::weak_ptr<IntentRunner> runner,
                                            quint64 generation, QString intent, QVariantMap parameters,
                                            std::stop_token stop) {
    auto result = co_await IntentRunner::perform(runner, intent, std::move(parameters), stop);
    // An outdated or stopped run leaves without touching m_running, which by then may belong to a
    // newer run.
    if (!self || self->m_generation != generation || stop.stop_requested()) co_return;
    self->m_running = false;
    if (!result) {
        // A refusal's message is its description, then its failure reason on the next line.
        const QString message = result.error().message;
        // "Locked\nUnlock first" gives the description "Locked" and the reason "Unlock first".
        // Without a line break the whole message is the description, and any further breaks stay
        // in the reason.
        const auto cut = message.indexOf(u'\n');
        self->m_errorDescription = cut < 0 ? message : message.left(cut);
        self->m_errorReason = cut < 0 ? QString() : message.mid(cut + 1);
    } else if (result->value.isEmpty() && result->dialog.isEmpty()) {
        // Nothing to show: the intent has handed over to the application (the voice screen).
        self->close();
        // close has already emitted changed, so the emit at the end is passed over.
        co_return;
    } else {
        self->m_hasResult = true;
        self->m_resultDialog = result->dialog;
        self->m_resultValue = result->value;
        // The form is the parent, which is how the destructor finds the message, and the message
        // gets a pointer to the form's own block cache.
        self->m_resultMarkdown = new chatviews::ChatMarkdownMessage(result->dialog, false, self->m_markdownParsing,
                                                                    &self->m_markdownBlocks,
                                                                    chatviews::SourceFormulaPresenter::instance(), self);
    }
    Q_EMIT self->changed();
}

// Copies the value rather than the dialogue, and does nothing without a result or a copy function.
void IntentActionForm::copyValue() {
    if (m_hasResult && m_copy) m_copy(m_resultValue);
}

// perform also calls this from within the run that m_run holds. The cancel then meets a task that
// has no await left.
void IntentActionForm::close() {
    ++m_generation;
    m_run.cancel();
    for (const auto &l : m_loads) l.cancel();
    m_loads.clear();
    m_declaration = nullptr;
    m_running = false;
    m_parameters.clear();
    m_values.clear();
    m_entityOptions.clear();
    m_entityRefusals.clear();
    clearOutcome();
    Q_EMIT parametersChanged();
    Q_EMIT changed();
}

}  // namespace pellix::intentactions
