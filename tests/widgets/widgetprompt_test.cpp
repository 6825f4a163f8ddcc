/*
 * Pins the two prompt texts and the switch that decides, thread by thread, whether one is sent.
 * ChatWidgetPreference keeps the ids of switched-off threads as a list in a defaults store, so a
 * thread absent from it counts as on. For such a thread systemInstruction returns the text
 * WidgetPrompt::instruction picks for the provider, and for a switched-off one it returns nothing.
 */
#include "widgets/widgetprompt.h"

#include "chat/chatviewmodel.h"
#include "support/qtprinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::widgets;

namespace {

TEST(WidgetPrompt, ExactTexts) {
    // Sizes are in UTF-16 units; rewording the prompt means updating these figures with it.
    EXPECT_EQ(WidgetPrompt::full().size(), 805);
    EXPECT_EQ(WidgetPrompt::full().count(u'\n'), 7);
    EXPECT_TRUE(WidgetPrompt::full().startsWith(u"## Charts and tables\nWhen numbers"_qs));
    EXPECT_EQ(WidgetPrompt::compact().size(), 443);
    EXPECT_EQ(WidgetPrompt::compact().count(u'\n'), 1);
    // Everything after the first line break. The compact text has just one, so this is its example
    // line, and the full text must close with the very same line.
    const QString example = WidgetPrompt::compact().section(u'\n', 1);
    EXPECT_TRUE(WidgetPrompt::full().endsWith(u'\n' + example));
    EXPECT_TRUE(example.startsWith(u"<widget type=\"chart\">{\"kind\":\"bar\""_qs));
    for (const char16_t *id : {u"apple", u"local", u"mlx"}) EXPECT_EQ(WidgetPrompt::instruction(QString::fromUtf16(id)), WidgetPrompt::compact());
    // The ids are matched by exact case, so "Apple" is treated like an unknown id and gets the
    // full text.
    for (const char16_t *id : {u"Apple", u"openai", u""}) EXPECT_EQ(WidgetPrompt::instruction(QString::fromUtf16(id)), WidgetPrompt::full());
}

TEST(ChatWidgetPreference, PerThreadSwitch) {
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    ChatWidgetPreference pref(defaults);
    EXPECT_TRUE(pref.isEnabled(u"T2"_qs));
    EXPECT_EQ(pref.systemInstruction(u"T2"_qs, u"openai"_qs), WidgetPrompt::full());

    pref.setEnabled(false, u"T2"_qs);
    // Switching off twice must not store the id twice.
    pref.setEnabled(false, u"T2"_qs);
    EXPECT_EQ(defaults->value(u"widgets.disabledThreadIds"_qs).toStringList(), QStringList{u"T2"_qs});
    for (const char16_t *id : {u"openai", u"local"}) EXPECT_FALSE(pref.systemInstruction(u"T2"_qs, QString::fromUtf16(id)));
    EXPECT_EQ(pref.systemInstruction(u"T3"_qs, u"mlx"_qs), WidgetPrompt::compact());

    pref.setEnabled(false, u"T1"_qs);
    // T1 was switched off after T2 but is stored ahead of it: the list is kept sorted.
    EXPECT_EQ(defaults->value(u"widgets.disabledThreadIds"_qs).toStringList(), (QStringList{u"T1"_qs, u"T2"_qs}));
    pref.forget(u"T2"_qs);
    EXPECT_EQ(defaults->value(u"widgets.disabledThreadIds"_qs).toStringList(), QStringList{u"T1"_qs});
    // Forgetting a thread removes its entry, which brings back the default of being on.
    EXPECT_TRUE(pref.isEnabled(u"T2"_qs));
}

TEST(ChatWidgetPreference, UnreadableValueIsEmptyAndReplaced) {
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    defaults->setValue(u"widgets.disabledThreadIds"_qs, 42);
    ChatWidgetPreference pref(defaults);
    // The stored number must not be taken for a thread id "42" either.
    EXPECT_TRUE(pref.isEnabled(u"42"_qs));
    pref.setEnabled(true, u"A"_qs);  // written even when nothing changed
    // The type has to be checked as well, because toStringList() on the old number would also give
    // an empty list.
    EXPECT_EQ(defaults->value(u"widgets.disabledThreadIds"_qs).typeId(), QMetaType::QStringList);
    EXPECT_TRUE(defaults->value(u"widgets.disabledThreadIds"_qs).toStringList().isEmpty());
}

TEST(ChatWidgetPreference, PersistsAcrossInstancesAndFeedsTheChatHook) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"defaults.ini"_qs);
    {
        // The temporary preference is gone after this statement, so the next store on the same
        // file can learn of the change from disk alone.
        ChatWidgetPreference(std::make_shared<pellix::platform::SettingsDefaults>(file)).setEnabled(false, u"T"_qs);
    }
    pellix::chat::ChatServices services;
    // The hook outlives the temporary preference it came from, so it has to own the store it reads
    // and must not refer back to that object.
    services.widgetInstruction = ChatWidgetPreference(std::make_shared<pellix::platform::SettingsDefaults>(file)).instructionHook();
    EXPECT_FALSE(services.widgetInstruction(u"T"_qs, u"openai"_qs));
    EXPECT_EQ(services.widgetInstruction(u"U"_qs, u"local"_qs), WidgetPrompt::compact());
}

}  // namespace
