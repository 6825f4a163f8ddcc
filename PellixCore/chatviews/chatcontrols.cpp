/*
 * Presents one chat's generation settings as labels, slider positions and picker indexes, and
 * writes the user's choices back to the chat's thread. Getters lock the weakly held chat on each
 * call and decode its stored JSON anew, so no value is cached between reads. Setters for
 * temperature, top-p, reply length and effort go through modify, while the context window is a
 * separate field on the thread, written directly. A successful write ends with the changed signal,
 * which makes the bound properties read again. Picker indexes only have meaning against the choice
 * list that produced the labels, so both directions build the same list.
 */
#include "chatviews/chatcontrols.h"

#include "context/threadgenerationsettings.h"
#include "store/providernames.h"

#include <cmath>

namespace pellix::chatviews {

using context::ChatGenerationSettings;

QString compactTokenCount(qint64 n) {
    // Whole division drops the remainder: 1,500,000 gives "1M".
    if (n >= 1'000'000) return QString::number(n / 1'000'000) + QLatin1Char('M');
    if (n >= 1000) {
        // One decimal is kept only below 100,000 and only for uneven thousands: 4096 gives "4.1K",
        // 65,536 gives "65.5K", 128,000 gives "128K" and 131,072 gives "131K".
        if (n <= 99'999 && n % 1000 != 0) return QString::number(double(n) / 1000.0, 'f', 1) + QLatin1Char('K');
        return QString::number(n / 1000) + QLatin1Char('K');
    }
    return QString::number(n);
}

ChatControls::ChatControls(std::weak_ptr<const context::ChatSettingsSource> chat, QObject *parent)
    : QObject(parent), m_chat(std::move(chat)) {}

const QList<qint64> &ChatControls::maxTokensValues() {
    static const QList<qint64> values{256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    return values;
}

const QList<qint64> &ChatControls::contextWindowValues() {
    static const QList<qint64> values{4096, 8192, 16384, 32768, 65536, 128000, 200000, 1000000};
    return values;
}

// Null when the chat is gone or has no thread; callers test for it before they read or write
// fields.
std::shared_ptr<store::ChatThread> ChatControls::thread() const {
    const auto chat = m_chat.lock();
    return chat ? chat->thread() : nullptr;
}

// Worked out anew from the thread and the custom provider ids, so a change of model shows at the
// next read.
context::GenerationCapabilities ChatControls::capabilities() const {
    const auto chat = m_chat.lock();
    return chat ? context::ThreadGenerationSettings(chat->thread(), chat->customProviderIds()).capabilities()
                : context::GenerationCapabilities::none();
}

ChatGenerationSettings ChatControls::settings() const {
    const auto t = thread();
    return ChatGenerationSettings::decode(t ? t->generationSettingsJSON() : std::nullopt);
}

QString ChatControls::appliesTo() const {
    const auto t = thread();
    QString provider = t ? t->selectedProviderId().value_or(QString()) : QString();
    // A thread without a provider is labelled as "openai"; without a model the text simply ends
    // after the bullet.
    if (provider.isEmpty()) provider = QStringLiteral("openai");
    const QString model = t ? t->selectedModel().value_or(QString()) : QString();
    const auto chat = m_chat.lock();
    // Names of custom providers come from the chat, so they can be looked up only while it exists.
    const QString name = chat ? store::providerDisplayName(provider, chat->customProviders()) : store::providerDisplayName(provider);
    return name + QStringLiteral(" \u2022 ") + model;
}

double ChatControls::temperatureLower() const {
    const auto r = capabilities().temperatureRange;
    // Without a temperature range the bounds fall back to 0 and 1, which keeps the slider's limits
    // in order while showsTemperature is false.
    return r ? r->first : 0;
}

double ChatControls::temperatureUpper() const {
    const auto r = capabilities().temperatureRange;
    return r ? r->second : 1;
}

double ChatControls::temperatureSliderValue() const {
    // An unset temperature still needs a thumb position: a range of 0 to 2 gives 1.0, a range of 0
    // to 1 gives 0.5. This is for display only; temperatureSet stays false and the text stays
    // "Default".
    return settings().temperature.value_or(neutralSliderPosition(temperatureLower(), temperatureUpper()));
}

QString ChatControls::valueText(std::optional<double> value) {
    return value ? QString::number(*value, 'f', 2) : QStringLiteral("Default");
}

std::vector<TokenChoice> ChatControls::maxTokensChoices() const {
    std::vector<TokenChoice> out{{QStringLiteral("Default"), std::nullopt}};
    for (const qint64 v : maxTokensValues()) out.push_back({compactTokenCount(v) + QStringLiteral(" tokens"), v});
    // A stored limit outside the fixed list is added at the end and written in full, so the picker
    // can show it as selected. With 3000 stored, "3000 tokens" follows "Default" and the nine
    // fixed values, at index 10.
    if (const auto stored = settings().maxTokens; stored && !maxTokensValues().contains(*stored))
        out.push_back({QString::number(*stored) + QStringLiteral(" tokens"), *stored});
    return out;
}

namespace {
QStringList labelsOf(const std::vector<TokenChoice> &choices) {
    QStringList out;
    for (const auto &c : choices) out.append(c.label);
    return out;
}
// Compares optionals, so an unset value finds the entry without a value and needs no special case.
int indexOf(const std::vector<TokenChoice> &choices, std::optional<qint64> value) {
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].value == value) return int(i);
    return -1;
}
}  // namespace

QStringList ChatControls::maxTokensLabels() const { return labelsOf(maxTokensChoices()); }
int ChatControls::maxTokensIndex() const { return indexOf(maxTokensChoices(), settings().maxTokens); }

QStringList ChatControls::effortLabels() const {
    QStringList out{QStringLiteral("Default")};
    for (const auto e : llm::allReasoningEfforts()) out.append(llm::label(e));
    return out;
}

int ChatControls::effortIndex() const {
    const auto e = settings().reasoningEffort;
    // Shifted by one for the leading "Default". An effort missing from the list gives -1 + 1 = 0,
    // which also selects "Default".
    return e ? int(llm::allReasoningEfforts().indexOf(*e)) + 1 : 0;
}

QString ChatControls::availabilityNote() const {
    const auto caps = capabilities();
    // Handled first, since a model with nothing adjustable gets one plain sentence instead of a
    // list of all that is missing. A model lacking only top-p and reasoning effort gets "Not
    // available for this model: top-p, reasoning effort."
    if (!caps.isAny()) return QStringLiteral("This model has no adjustable reply settings.");
    QStringList missing;
    if (!caps.temperatureRange) missing.append(QStringLiteral("temperature"));
    if (!caps.topP) missing.append(QStringLiteral("top-p"));
    if (!caps.maxTokens) missing.append(QStringLiteral("maximum reply length"));
    if (!caps.reasoningEffort) missing.append(QStringLiteral("reasoning effort"));
    if (missing.isEmpty()) return {};
    return QStringLiteral("Not available for this model: ") + missing.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// The first entry names the model's own window, such as "Model default (128K)", and carries no
// value, so choosing it removes the override. Unlike the reply length, an override outside the
// fixed list is not added here.
std::vector<TokenChoice> ChatControls::contextWindowChoices() const {
    const auto chat = m_chat.lock();
    const qint64 fallback = chat ? chat->defaultContextWindowForCurrentModel() : 0;
    std::vector<TokenChoice> out{{QStringLiteral("Model default (") + compactTokenCount(fallback) + QLatin1Char(')'),
                                  std::nullopt}};
    for (const qint64 v : contextWindowValues()) out.push_back({compactTokenCount(v), v});
    return out;
}

QStringList ChatControls::contextLabels() const { return labelsOf(contextWindowChoices()); }

int ChatControls::contextIndex() const {
    const auto t = thread();
    return indexOf(contextWindowChoices(), t ? t->contextWindowOverride() : std::nullopt);
}

bool ChatControls::canReset() const {
    const auto t = thread();
    // The override is stored outside the generation settings, so both have to be checked.
    return !settings().isDefault() || (t && t->contextWindowOverride().has_value());
}

double ChatControls::snapped(double value) { return std::round(value / sliderStep) / (1 / sliderStep); }

// Decodes the stored settings, lets the change edit that copy and writes the whole set back, so
// fields the change leaves alone keep their values. Does nothing when there is no thread, and
// signals even if the new value equals the old one.
void ChatControls::modify(const std::function<void(ChatGenerationSettings &)> &change) {
    const auto t = thread();
    if (!t) return;
    auto s = settings();
    change(s);
    t->setGenerationSettingsJSON(s.encoded());
    Q_EMIT changed();
}

void ChatControls::setTemperature(double value) {
    modify([v = snapped(value)](ChatGenerationSettings &s) { s.temperature = v; });
}
void ChatControls::clearTemperature() {
    modify([](ChatGenerationSettings &s) { s.temperature.reset(); });
}
void ChatControls::setTopP(double value) {
    modify([v = snapped(value)](ChatGenerationSettings &s) { s.topP = v; });
}
void ChatControls::clearTopP() {
    modify([](ChatGenerationSettings &s) { s.topP.reset(); });
}

void ChatControls::chooseMaxTokens(int index) {
    // Taken before the write, as the list itself depends on the stored limit: replacing an
    // unlisted limit removes its extra entry.
    const auto choices = maxTokensChoices();
    if (index < 0 || size_t(index) >= choices.size()) return;
    modify([v = choices[size_t(index)].value](ChatGenerationSettings &s) { s.maxTokens = v; });
}

void ChatControls::chooseEffort(int index) {
    const auto all = llm::allReasoningEfforts();
    // An index equal to the size is valid, because 0 stands for "Default" and the efforts start at
    // 1. The lambda may capture by reference since modify runs it before returning.
    if (index < 0 || index > all.size()) return;
    modify([&](ChatGenerationSettings &s) {
        s.reasoningEffort = index == 0 ? std::nullopt : std::optional(all[index - 1]);
    });
}

void ChatControls::chooseContext(int index) {
    const auto choices = contextWindowChoices();
    const auto t = thread();
    // A picker without a selection can report -1, which is ignored here like an index past the
    // end.
    if (!t || index < 0 || size_t(index) >= choices.size()) return;
    t->setContextWindowOverride(choices[size_t(index)].value);
    Q_EMIT changed();
}

void ChatControls::resetAll() {
    const auto t = thread();
    if (!t) return;
    // Both stores are cleared before the single signal, so listeners don't see a half-reset chat.
    t->setGenerationSettingsJSON(ChatGenerationSettings{}.encoded());
    t->setContextWindowOverride(std::nullopt);
    Q_EMIT changed();
}

}  // namespace pellix::chatviews
