/*
 * Maps five enums to and from their raw texts, and to display titles and prompt sentences, from
 * one constant table per enum. An enumerator's numeric value picks its row, and a raw text is
 * turned back by finding its row and casting the index. The public overloads are thin wrappers
 * that pair an enum with its table. The descriptions are built from the same tables, so the raw
 * texts they list are the ones the parsers accept. Reordering an enum or its table alone would
 * silently shift every lookup.
 */
#include "intents/intentenums.h"

#include <array>

namespace pellix::intents {

namespace {

// The texts are pointers to UTF-16 literals, so the tables can be constexpr; a QString is made
// only when a text is asked for.
struct Row {
    const char16_t *raw;
    const char16_t *title;
    const char16_t *instruction;  // nullptr: the case has none
};

// Rows in declaration order: an enum's value is its row's index.
constexpr std::array<Row, 6> responseStyles{{
    {u"concise", u"Concise & Brief", u"Be extremely concise. Answer in 1-3 sentences max."},
    {u"detailed", u"Detailed & Thorough", u"Provide a thorough, detailed answer with explanations and examples."},
    {u"creative", u"Creative & Imaginative", u"Be creative, imaginative, and think outside the box."},
    {u"technical", u"Technical & Precise", u"Be precise and technical. Use proper terminology and cite specifics."},
    {u"friendly", u"Friendly & Casual", u"Be warm, friendly, and conversational. Use casual language."},
    {u"codeExpert", u"Code Expert",
     u"You are an expert programmer. Provide clean, well-commented code with explanations."},
}};
// The size is written by hand in each table: a surplus row fails to compile, but a missing one
// leaves a last row of null pointers, so change the size together with the enum.
constexpr std::array<Row, 7> memoryCategories{{
    {u"user", u"User Note", nullptr},
    {u"fact", u"Fact", nullptr},
    {u"decision", u"Decision", nullptr},
    {u"preference", u"Preference", nullptr},
    {u"chat", u"Chat Memory", nullptr},
    {u"discussion", u"Discussion Memory", nullptr},
    {u"summary", u"Summary", nullptr},
}};
constexpr std::array<Row, 3> exportFormats{{
    {u"text", u"Plain Text", nullptr},
    {u"markdown", u"Markdown", nullptr},
    {u"json", u"JSON", nullptr},
}};
constexpr std::array<Row, 4> formalities{{
    {u"auto", u"Auto-detect", u""},
    {u"formal", u"Formal / Professional", u" Use formal, professional language."},
    {u"casual", u"Casual / Informal", u" Use casual, informal, conversational language."},
    {u"literary", u"Literary / Poetic", u" Use literary, poetic, elevated language."},
}};
// The null instruction of the first row is what makes instruction() answer nothing for custom.
constexpr std::array<Row, 8> rewriteGoals{{
    {u"custom", u"Custom Instructions", nullptr},
    {u"professional", u"More Professional", u"Rewrite in a professional, formal business tone."},
    {u"casual", u"More Casual", u"Rewrite in a casual, friendly, conversational tone."},
    {u"shorter", u"Make Shorter", u"Make the text significantly shorter while keeping the key message."},
    {u"longer", u"Make Longer", u"Expand the text with more detail, examples, and explanation."},
    {u"simpler", u"Simplify Language", u"Simplify the language to be easily understood by anyone."},
    {u"funnier", u"Make Funnier", u"Rewrite to be humorous and entertaining while keeping the message."},
    {u"persuasive", u"More Persuasive", u"Rewrite to be more persuasive and compelling."},
}};

// N is deduced from the table, so a description has exactly as many cases as its table has rows,
// in the same order. Instructions are not copied into it.
template <std::size_t N>
IntentEnumDescription describe(const char *name, const char *typeName, const std::array<Row, N> &rows) {
    IntentEnumDescription d{QString::fromLatin1(name), QString::fromLatin1(typeName), {}};
    for (const auto &row : rows)
        d.cases.push_back({QString::fromUtf16(row.raw), QString::fromUtf16(row.title)});
    return d;
}

// Scans from the top and casts the matching index to E. For example, "json" matches index 2 of
// exportFormats and gives ExportFormatEnum::json, while "JSON" matches no row and gives nullopt.
// Nothing ties E to the table, so the caller must pair them correctly.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<Row, N> &rows, const QString &raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (raw == QString::fromUtf16(rows[i].raw)) return static_cast<E>(i);
    return std::nullopt;
}

// The index is not range-checked, so e must be a declared enumerator: RewriteGoalEnum::shorter is
// 3 and reads the fourth row.
template <class E, std::size_t N>
const Row &row(const std::array<Row, N> &rows, E e) {
    return rows[static_cast<std::size_t>(e)];
}

}  // namespace

QStringList IntentEnumDescription::rawValues() const {
    QStringList out;
    for (const auto &c : cases) out << c.rawValue;
    return out;
}

// Built once, on first use.
const IntentEnumDescription &responseStyleEnum() {
    // A function-local static is initialized once even when threads race to it, and the returned
    // reference stays valid until program exit.
    static const auto d = describe("ResponseStyleEnum", "Response Style", responseStyles);
    return d;
}
const IntentEnumDescription &memoryCategoryEnum() {
    static const auto d = describe("MemoryCategoryEnum", "Memory Category", memoryCategories);
    return d;
}
const IntentEnumDescription &exportFormatEnum() {
    static const auto d = describe("ExportFormatEnum", "Export Format", exportFormats);
    return d;
}
const IntentEnumDescription &translateFormalityEnum() {
    static const auto d = describe("TranslateFormalityEnum", "Formality Level", formalities);
    return d;
}
const IntentEnumDescription &rewriteGoalEnum() {
    static const auto d = describe("RewriteGoalEnum", "Rewrite Goal", rewriteGoals);
    return d;
}

// Inverse of the FromRawValue functions: TranslateFormalityEnum::automatic gives "auto", which
// parses back to automatic.
QString rawValue(ResponseStyleEnum e) { return QString::fromUtf16(row(responseStyles, e).raw); }
QString rawValue(MemoryCategoryEnum e) { return QString::fromUtf16(row(memoryCategories, e).raw); }
QString rawValue(ExportFormatEnum e) { return QString::fromUtf16(row(exportFormats, e).raw); }
QString rawValue(TranslateFormalityEnum e) { return QString::fromUtf16(row(formalities, e).raw); }
QString rawValue(RewriteGoalEnum e) { return QString::fromUtf16(row(rewriteGoals, e).raw); }

QString title(ResponseStyleEnum e) { return QString::fromUtf16(row(responseStyles, e).title); }
QString title(MemoryCategoryEnum e) { return QString::fromUtf16(row(memoryCategories, e).title); }
QString title(ExportFormatEnum e) { return QString::fromUtf16(row(exportFormats, e).title); }
QString title(TranslateFormalityEnum e) { return QString::fromUtf16(row(formalities, e).title); }
QString title(RewriteGoalEnum e) { return QString::fromUtf16(row(rewriteGoals, e).title); }

std::optional<ResponseStyleEnum> responseStyleFromRawValue(const QString &raw) {
    // E appears only in the return type of fromRaw, so it has to be named here; N is deduced.
    return fromRaw<ResponseStyleEnum>(responseStyles, raw);
}
std::optional<MemoryCategoryEnum> memoryCategoryFromRawValue(const QString &raw) {
    return fromRaw<MemoryCategoryEnum>(memoryCategories, raw);
}
std::optional<ExportFormatEnum> exportFormatFromRawValue(const QString &raw) {
    return fromRaw<ExportFormatEnum>(exportFormats, raw);
}
std::optional<TranslateFormalityEnum> translateFormalityFromRawValue(const QString &raw) {
    return fromRaw<TranslateFormalityEnum>(formalities, raw);
}
std::optional<RewriteGoalEnum> rewriteGoalFromRawValue(const QString &raw) {
    return fromRaw<RewriteGoalEnum>(rewriteGoals, raw);
}

// No null check is needed here or in the next overload, because every row of these two tables has
// an instruction.
QString instruction(ResponseStyleEnum e) { return QString::fromUtf16(row(responseStyles, e).instruction); }
QString instruction(TranslateFormalityEnum e) { return QString::fromUtf16(row(formalities, e).instruction); }
std::optional<QString> instruction(RewriteGoalEnum e) {
    const auto *text = row(rewriteGoals, e).instruction;
    // Tested before converting: fromUtf16 turns a null pointer into a null QString, which would
    // reach the caller as a present but empty instruction.
    if (!text) return std::nullopt;
    return QString::fromUtf16(text);
}

}  // namespace pellix::intents
