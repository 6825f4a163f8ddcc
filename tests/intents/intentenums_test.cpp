/*
 * Fixes the raw values, titles and prompt instructions of the intent enums. A lookup from a raw
 * value gives an empty optional unless the text matches exactly, and the tables behind functions
 * such as responseStyleEnum() let the tests go through a whole enum case by case.
 */
#include "intents/intentenums.h"

#include <gtest/gtest.h>

using namespace pellix::intents;

TEST(IntentEnums, RawValuesMatchExactly) {
    EXPECT_EQ(responseStyleFromRawValue(QStringLiteral("codeExpert")), ResponseStyleEnum::codeExpert);
    // Wrong case, another separator, a space on either side and the empty text: nothing is trimmed
    // or folded before the comparison.
    for (const char *wrong : {"CodeExpert", "code_expert", "Concise", " concise", "concise ", ""})
        EXPECT_FALSE(responseStyleFromRawValue(QString::fromLatin1(wrong))) << wrong;
    // The raw value "auto" is a C++ keyword and can't name an enumerator, so the name and the raw
    // value differ here.
    EXPECT_EQ(translateFormalityFromRawValue(QStringLiteral("auto")), TranslateFormalityEnum::automatic);
    EXPECT_EQ(rawValue(TranslateFormalityEnum::automatic), u"auto");
    EXPECT_FALSE(memoryCategoryFromRawValue(QStringLiteral("Fact")));
}

// rawValues() is compared as a list, so order counts. removeDuplicates() returns how many entries
// it took out; 0 means the raw values of an enum are distinct and can each lead back to one case.
TEST(IntentEnums, CasesInTableOrderWithTitles) {
    EXPECT_EQ(memoryCategoryEnum().rawValues(),
              (QStringList{"user", "fact", "decision", "preference", "chat", "discussion", "summary"}));
    EXPECT_EQ(responseStyleEnum().typeDisplayName, u"Response Style");
    EXPECT_EQ(translateFormalityEnum().typeDisplayName, u"Formality Level");
    EXPECT_EQ(rewriteGoalEnum().typeDisplayName, u"Rewrite Goal");
    EXPECT_EQ(exportFormatEnum().rawValues(), (QStringList{"text", "markdown", "json"}));
    EXPECT_EQ(title(ResponseStyleEnum::concise), u"Concise & Brief");
    EXPECT_EQ(title(TranslateFormalityEnum::formal), u"Formal / Professional");
    EXPECT_EQ(title(TranslateFormalityEnum::automatic), u"Auto-detect");
    EXPECT_EQ(title(MemoryCategoryEnum::user), u"User Note");
    EXPECT_EQ(title(ExportFormatEnum::json), u"JSON");
    // Every raw value maps back to its own case.
    for (const auto *e : {&responseStyleEnum(), &memoryCategoryEnum(), &exportFormatEnum(), &translateFormalityEnum(),
                          &rewriteGoalEnum()})
        EXPECT_EQ(e->rawValues().removeDuplicates(), 0) << e->name.toStdString();
    EXPECT_EQ(rawValue(*rewriteGoalFromRawValue(QStringLiteral("persuasive"))), u"persuasive");
}

TEST(IntentEnums, Instructions) {
    EXPECT_EQ(instruction(ResponseStyleEnum::friendly),
              u"Be warm, friendly, and conversational. Use casual language.");
    EXPECT_TRUE(instruction(TranslateFormalityEnum::automatic).isEmpty());
    // A formality instruction brings its own leading space and is appended directly. For automatic
    // it is empty, so the prompt stays unchanged.
    const QString prompt = QStringLiteral("Translate the text.") + instruction(TranslateFormalityEnum::formal);
    EXPECT_TRUE(prompt.endsWith(u". Use formal, professional language."));
    EXPECT_FALSE(instruction(RewriteGoalEnum::custom));
    for (const auto &c : rewriteGoalEnum().cases) {
        const auto goal = *rewriteGoalFromRawValue(c.rawValue);
        // custom is the one goal allowed to have no instruction. The optional is tested first, so
        // isEmpty() is reached only when there is a text.
        if (goal != RewriteGoalEnum::custom) EXPECT_TRUE(instruction(goal) && !instruction(goal)->isEmpty());
    }
    for (const auto &c : responseStyleEnum().cases) {
        const QString s = instruction(*responseStyleFromRawValue(c.rawValue));
        // Style instructions carry no outer spaces, unlike the formality ones, so whoever joins
        // them to a sentence adds the space.
        EXPECT_EQ(s, s.trimmed());
    }
}
