#pragma once

#include "llm/llmclient.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellix::studio {

// The translator's languages, in the order every list shows them.
enum class TranslatorLanguage { english, turkish, german, japanese };

namespace TranslatorLanguages {
const std::vector<TranslatorLanguage> &allCases();
QString id(TranslatorLanguage language);  // "en", "tr", "de", "ja"
QString displayName(TranslatorLanguage language);
// Exactly one of the four ids (case-sensitive), else nothing.
std::optional<TranslatorLanguage> fromId(const QString &id);
}  // namespace TranslatorLanguages

// A failed translation, with the description the failure text quotes.
class TranslationFailure : public std::exception {
public:
    explicit TranslationFailure(QString description);
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// What stands in for the platform's translation session: translates one text whole.
class Translating {
public:
    virtual ~Translating() = default;
    // Whether translating can be tried at all (the screen shows a placeholder otherwise).
    virtual bool isReady() const = 0;
    // Throws TranslationFailure.
    virtual QCoro::Task<QString> translate(TranslatorLanguage source, TranslatorLanguage target, QString text) = 0;
};

// Translation by a chat model on this computer: one request per part, a fixed instruction naming
// both languages, the text fenced as outside data, temperature 0; the trimmed reply is the
// translation. A text beyond what the model's context holds is split at paragraph ends (a
// paragraph longer than that at line ends, then anywhere between characters).
class ModelTranslator final : public Translating {
public:
    struct Model {
        QString id;
        qint64 contextTokens = 2048;
    };
    struct Dependencies {
        std::function<std::optional<Model>()> model;  // the model to use now, nothing when none is there
        std::function<std::shared_ptr<llm::LLMClient>()> client;
    };
    explicit ModelTranslator(Dependencies dependencies);

    bool isReady() const override;
    QCoro::Task<QString> translate(TranslatorLanguage source, TranslatorLanguage target, QString text) override;

    static QString instruction(TranslatorLanguage source, TranslatorLanguage target);
    // The characters one request may carry for a model of this context: the text and its
    // translation must both fit, at one character per token at worst (Japanese), beside the
    // instruction.
    static qsizetype partLength(qint64 contextTokens);
    // The text in parts of at most maxLength characters, cut at paragraph ends where it can; each
    // part's translation follows the previous one after its joiner ("\n\n", "\n" or " ").
    struct Part {
        QString text;
        QString joiner;
        bool operator==(const Part &) const = default;
    };
    static std::vector<Part> parts(const QString &text, qsizetype maxLength);

private:
    QCoro::Task<QString> translatePart(Model model, QString system, QString part);

    Dependencies m_deps;
};

}  // namespace pellix::studio
