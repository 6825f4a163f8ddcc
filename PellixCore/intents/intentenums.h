#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pellix::intents {

// The choice parameters of the intents. Raw values are matched exactly (case and blanks count).
enum class ResponseStyleEnum { concise, detailed, creative, technical, friendly, codeExpert };
enum class MemoryCategoryEnum { user, fact, decision, preference, chat, discussion, summary };
enum class ExportFormatEnum { text, markdown, json };
enum class TranslateFormalityEnum { automatic, formal, casual, literary };  // "auto" is a keyword
enum class RewriteGoalEnum { custom, professional, casual, shorter, longer, simpler, funnier, persuasive };

// One enumeration as the intents' callers see it: its type name and cases in order.
struct IntentEnumCase {
    QString rawValue;
    QString title;
};
struct IntentEnumDescription {
    QString name;               // the type name, e.g. "ResponseStyleEnum"
    QString typeDisplayName;    // e.g. "Response Style"
    std::vector<IntentEnumCase> cases;
    QStringList rawValues() const;
};

const IntentEnumDescription &responseStyleEnum();
const IntentEnumDescription &memoryCategoryEnum();
const IntentEnumDescription &exportFormatEnum();
const IntentEnumDescription &translateFormalityEnum();
const IntentEnumDescription &rewriteGoalEnum();

QString rawValue(ResponseStyleEnum e);
QString rawValue(MemoryCategoryEnum e);
QString rawValue(ExportFormatEnum e);
QString rawValue(TranslateFormalityEnum e);
QString rawValue(RewriteGoalEnum e);

QString title(ResponseStyleEnum e);
QString title(MemoryCategoryEnum e);
QString title(ExportFormatEnum e);
QString title(TranslateFormalityEnum e);
QString title(RewriteGoalEnum e);

std::optional<ResponseStyleEnum> responseStyleFromRawValue(const QString &raw);
std::optional<MemoryCategoryEnum> memoryCategoryFromRawValue(const QString &raw);
std::optional<ExportFormatEnum> exportFormatFromRawValue(const QString &raw);
std::optional<TranslateFormalityEnum> translateFormalityFromRawValue(const QString &raw);
std::optional<RewriteGoalEnum> rewriteGoalFromRawValue(const QString &raw);

// The prompt sentence of a case.
QString instruction(ResponseStyleEnum e);
QString instruction(TranslateFormalityEnum e);  // begins with a blank; empty for automatic
std::optional<QString> instruction(RewriteGoalEnum e);  // none for custom

}  // namespace pellix::intents
