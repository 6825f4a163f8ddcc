#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix::chatviews {

// Speaks a short confirmation to assistive technologies.
using Announcer = std::function<void(const QString &)>;
void announceForAccessibility(const QString &text);

// A fenced code block: its labels, and the copy action with a confirmation that ends by itself.
class ChatCodeBlock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the block model")
    Q_PROPERTY(QString code READ code CONSTANT)
    Q_PROPERTY(QString languageLabel READ languageLabel CONSTANT)
    Q_PROPERTY(QString languageAccessibleLabel READ languageAccessibleLabel CONSTANT)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString copySymbol READ copySymbol NOTIFY copiedChanged)
    Q_PROPERTY(QString copyAccessibleLabel READ copyAccessibleLabel NOTIFY copiedChanged)

public:
    static constexpr int confirmationMs = 2000;

    ChatCodeBlock(std::optional<QString> language, QString code, QObject *parent = nullptr);

    QString code() const { return m_code; }
    QString languageLabel() const { return m_language ? m_language->toUpper() : QStringLiteral("CODE"); }
    QString languageAccessibleLabel() const {
        return m_language ? *m_language + QStringLiteral(" code") : QStringLiteral("Code");
    }
    bool copied() const { return m_copied; }
    QString copyTitle() const { return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy"); }
    QString copySymbol() const { return m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"); }
    QString copyAccessibleLabel() const { return m_copied ? QStringLiteral("Code copied") : QStringLiteral("Copy code"); }

    // Puts exactly the code on the clipboard as plain text, says so and shows the confirmation;
    // each press schedules its own reset, none is cancelled.
    Q_INVOKABLE void copy();
    void setConfirmationMs(int ms) { m_confirmationMs = ms; }
    // Who hears the confirmation; announceForAccessibility unless set.
    void setAnnouncer(Announcer announcer) { m_announcer = std::move(announcer); }

Q_SIGNALS:
    void copiedChanged();

private:
    void setCopied(bool copied);

    std::optional<QString> m_language;
    QString m_code;
    bool m_copied = false;
    int m_confirmationMs = confirmationMs;
    Announcer m_announcer = &announceForAccessibility;
};

}  // namespace pellix::chatviews
