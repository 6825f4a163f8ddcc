#pragma once

#include "studio/translator.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::studio {

// The translator screen's state: the two languages, the input, the last translation, the busy
// flag and the last refusal or failure. Used on the UI thread; writes notify only on change.
class TranslatorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QStringList languageNames READ languageNames CONSTANT)
    Q_PROPERTY(int sourceLanguage READ sourceIndex WRITE setSourceIndex NOTIFY changed)
    Q_PROPERTY(int targetLanguage READ targetIndex WRITE setTargetIndex NOTIFY changed)
    Q_PROPERTY(QString targetName READ targetName NOTIFY changed)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY changed)
    Q_PROPERTY(QString translatedText READ translatedText NOTIFY changed)
    Q_PROPERTY(bool isTranslating READ isTranslating NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY changed)
    Q_PROPERTY(bool canTranslate READ canTranslate NOTIFY changed)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY changed)

public:
    explicit TranslatorViewModel(std::shared_ptr<Translating> translator, QObject *parent = nullptr);

    TranslatorLanguage source() const { return m_source; }
    TranslatorLanguage target() const { return m_target; }
    void setSource(TranslatorLanguage language);
    void setTarget(TranslatorLanguage language);
    QStringList languageNames() const;
    int sourceIndex() const { return int(m_source); }
    int targetIndex() const { return int(m_target); }
    void setSourceIndex(int index);
    void setTargetIndex(int index);
    QString targetName() const { return TranslatorLanguages::displayName(m_target); }
    QString inputText() const { return m_input; }
    void setInputText(const QString &text);
    QString translatedText() const { return m_translated; }
    bool isTranslating() const { return m_translating; }
    const std::optional<QString> &errorMessage() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool canTranslate() const { return !m_translating && !validate(); }
    // The translator stands ready (a model to translate with is there).
    bool isAvailable() const;

    Q_INVOKABLE void swapLanguages();
    // The first problem that stops a translation, or nothing.
    std::optional<QString> validate() const;
    // Every outcome ends in the properties; the screen keeps to one at a time.
    Q_INVOKABLE void translate();

    static QString failureText(const QString &description, TranslatorLanguage target);

Q_SIGNALS:
    void changed();

private:
    void setTranslating(bool on);
    void finish(std::optional<QString> result, std::optional<QString> failure);
    void setError(std::optional<QString> error);

    std::shared_ptr<Translating> m_translator;
    TranslatorLanguage m_source = TranslatorLanguage::english;
    TranslatorLanguage m_target = TranslatorLanguage::turkish;
    QString m_input, m_translated;
    bool m_translating = false;
    std::optional<QString> m_error;
};

}  // namespace pellix::studio
