#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace pellix {

// Masks credentials in text that is shown, stored or handed to a model. Stateless; the rule list
// is compiled once and shared by every thread.
class SecretRedactor {
public:
    SecretRedactor() = delete;

    static const QString &placeholder();

    // Known secrets first (longest first, 6 characters or more), then the credential-shaped
    // rules in their fixed order; both also where the text spells them with invisibles inside
    // or behind one or more levels of JSON escapes.
    static QString redact(const QString &text, const QStringList &knownSecrets);
    static QString redact(const QString &text, const QMap<QString, QString> &environment);

    // The values of an environment worth masking, without duplicates.
    static QStringList secrets(const QMap<QString, QString> &environment);

    // The credential-shaped rules alone; exposed so each can be checked on its own.
    static qsizetype ruleCount();
    static QString applyRule(qsizetype index, const QString &text);
    // Whether redact runs that rule's expression on text: one whose words text lacks is skipped.
    static bool triesRule(qsizetype index, const QString &text);
};

}  // namespace pellix
