#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <expected>
#include <optional>
#include <vector>

namespace pellix::intents {

enum class IntentParameterType { string, integer, decimal, boolean, enumeration, entity };
QString rawValue(IntentParameterType t);

struct IntentParameter {
    QString name;
    IntentParameterType type = IntentParameterType::string;
    QString title;
    QString description;
    bool required = false;
    QVariant defaultValue;          // invalid: none (an optional parameter is then absent)
    std::optional<double> minimum;  // inclusive range of a number
    std::optional<double> maximum;
    QString enumName;               // enumeration: its type name
    QStringList choices;            // enumeration: its raw values in order
    QString query;                  // entity: the query that resolves its id
};

struct IntentDeclaration {
    QString typeName;
    QString title;
    bool openAppWhenRun = false;
    std::vector<IntentParameter> parameters;  // in declaration order
    // The summary: its fixed text around one parameter, e.g. "Ask " + prompt; summaryParameter
    // empty when the summary is text alone.
    QString summaryText;
    QString summaryParameter;
    // The words between the summary's parameters, e.g. " to " in "Translate " + text + " to " +
    // targetLanguage: one fewer than its parameters.
    QStringList summaryJoins;
    QStringList furtherParameters;  // the summary's table of further parameters, in order

    const IntentParameter *parameter(const QString &name) const;
    // The declaration as the service describes it: JSON with a version field.
    QByteArray toJson() const;
};

// The intents served here, in the order they are listed.
const std::vector<IntentDeclaration> &intentDeclarations();
const IntentDeclaration *intentDeclaration(const QString &typeName);

// A caller's values, checked: every parameter present with its default, absent optional ones
// left out. Strings hold texts and entity ids, enumerations their raw value.
using IntentArguments = QHash<QString, QVariant>;

struct InvalidParameterError {
    QString message;  // a sentence naming the parameter
    bool operator==(const InvalidParameterError &) const = default;
};

// Checks what a caller outside the framework sent before any run: a bus caller is held to the
// declared types, ranges and choices the framework would have kept.
class IntentParameterReader {
public:
    static constexpr qsizetype maxTextLength = 1'000'000;
    static std::expected<IntentArguments, InvalidParameterError> read(const IntentDeclaration &declaration,
                                                                      const QVariantMap &values);
};

}  // namespace pellix::intents
