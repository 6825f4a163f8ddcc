/*
 * Carries a translation from the screen's input to its properties. `translate()` validates, clears
 * the old error, raises the busy flag and spawns a task; the task reports to `finish()`, which
 * stores the text or the error and lowers the flag. The task shares ownership of the translator
 * but holds the view model only through a `QPointer`, so the view model may be destroyed while a
 * translation runs.
 */
#include "studio/translatorviewmodel.h"

#include "async/taskhandle.h"

#include <QPointer>

namespace pellix::studio {

TranslatorViewModel::TranslatorViewModel(std::shared_ptr<Translating> translator, QObject *parent)
    : QObject(parent), m_translator(std::move(translator)) {}

QStringList TranslatorViewModel::languageNames() const {
    QStringList names;
    for (TranslatorLanguage l : TranslatorLanguages::allCases()) names << TranslatorLanguages::displayName(l);
    return names;
}

void TranslatorViewModel::setSource(TranslatorLanguage language) {
    if (m_source == language) return;
    m_source = language;
    Q_EMIT changed();
}

void TranslatorViewModel::setTarget(TranslatorLanguage language) {
    if (m_target == language) return;
    m_target = language;
    Q_EMIT changed();
}

void TranslatorViewModel::setSourceIndex(int index) {
    const auto &all = TranslatorLanguages::allCases();
    // An index outside the list, such as -1 or 4 with four languages, leaves the language as it
    // was and sends no signal.
    if (index >= 0 && size_t(index) < all.size()) setSource(all[size_t(index)]);
}

void TranslatorViewModel::setTargetIndex(int index) {
    const auto &all = TranslatorLanguages::allCases();
    if (index >= 0 && size_t(index) < all.size()) setTarget(all[size_t(index)]);
}

void TranslatorViewModel::setInputText(const QString &text) {
    if (m_input == text) return;
    m_input = text;
    Q_EMIT changed();
}

bool TranslatorViewModel::isAvailable() const { return m_translator && m_translator->isReady(); }

// The old source is saved because `setSource()` overwrites it. Going from English and Turkish, the
// first signal goes out with both set to Turkish, and the second follows once the target is
// English. The input and the last translation stay as they are.
void TranslatorViewModel::swapLanguages() {
    const TranslatorLanguage oldSource = m_source;
    setSource(m_target);
    setTarget(oldSource);
}

// The languages are checked first, so equal languages with no input report the languages. Input of
// only whitespace counts as empty, but the text is sent untrimmed. `canTranslate()` calls this on
// every read, so it must not change state.
std::optional<QString> TranslatorViewModel::validate() const {
    if (m_source == m_target) return QStringLiteral("Choose two different languages to translate between.");
    if (m_input.trimmed().isEmpty()) return QStringLiteral("Type something to translate.");
    return std::nullopt;
}

QString TranslatorViewModel::failureText(const QString &description, TranslatorLanguage target) {
    // No language packs here: the translation runs on a chat model from the local models.
    return QStringLiteral("Translation failed: ") + description + QStringLiteral(". Translating into ") +
           TranslatorLanguages::displayName(target) +
           QStringLiteral(" needs a chat model on this computer: download one in Settings → Local Models.");
}

void TranslatorViewModel::setTranslating(bool on) {
    if (m_translating == on) return;
    m_translating = on;
    Q_EMIT changed();
}

void TranslatorViewModel::setError(std::optional<QString> error) {
    if (m_error == error) return;
    m_error = std::move(error);
    Q_EMIT changed();
}

void TranslatorViewModel::translate() {
    if (const auto problem = validate()) {
        // A refusal returns before the busy flag is raised and leaves the last translation in
        // place.
        setError(*problem);
        return;
    }
    setError(std::nullopt);
    // Raised here and not in the task, so `canTranslate()` is already false in the time before the
    // task starts.
    setTranslating(true);
    // Read once: languages changed while it runs do not affect it. Started on a later turn,
    // never inside the button's handler.
    async::spawnOnMain([self = QPointer<TranslatorViewModel>(this), translator = m_translator, source = m_source,
                        target = m_target, input = m_input](std::stop_token) -> QCoro::Task<void> {
        std::optional<QString> result, failure;
        try {
            // Thrown inside the `try`, so a null translator also ends in `finish()` and the busy
            // flag is lowered.
            if (!translator) throw TranslationFailure(QStringLiteral("No on-device model is available"));
            auto translating = translator->translate(source, target, input);
            result = co_await std::move(translating);
        } catch (const TranslationFailure &e) {
            // Must come before the `std::exception` handler, which would also catch this type.
            // After either handler `failure` is set and `result` is empty.
            failure = e.description();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (self) self->finish(std::move(result), std::move(failure));  // unless the screen went away
    });
}

void TranslatorViewModel::finish(std::optional<QString> result, std::optional<QString> failure) {
    // Success is decided by whether a result is present, not by its text, so an empty translation
    // is still a success. A failure keeps the earlier translation.
    if (result) {
        if (m_translated != *result) {
            m_translated = std::move(*result);
            Q_EMIT changed();
        }
    } else {
        setError(failureText(failure.value_or(QString()), m_target));
    }
    setTranslating(false);
}

}  // namespace pellix::studio
