#pragma once

#include "viewsupport/setifchanged.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::chatviews {

// The text being edited before a resend; the owner receives it untrimmed.
class EditMessageSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window with the message's text")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY textChanged)

public:
    explicit EditMessageSheet(QString initialText, QObject *parent = nullptr)
        : QObject(parent), m_text(std::move(initialText)) {}

    QString text() const { return m_text; }
    void setText(const QString &text) {
        if (viewsupport::setIfChanged(m_text, text)) Q_EMIT textChanged();
    }
    // Something besides white space and line breaks (Unicode's set, NEL and the separators too).
    bool canSend() const { return !m_text.trimmed().isEmpty(); }

    // Hands the text over first, then asks to close, so the owner gets it while the sheet is open.
    Q_INVOKABLE void send() {
        if (!canSend()) return;
        Q_EMIT sent(m_text);
        Q_EMIT closeRequested();
    }
    Q_INVOKABLE void cancel() { Q_EMIT closeRequested(); }

Q_SIGNALS:
    void textChanged();
    void sent(const QString &text);
    void closeRequested();

private:
    QString m_text;
};

}  // namespace pellix::chatviews
