// A model provider has one name on every screen that names it, the library's: the chat's controls
// and voice screen and the agent editor for every provider a chat or an agent can be on, and each
// provider picker (agents, standing agents, discussions, comparisons, the consent sheet) for every
// row it offers; the included provider by its own name, a custom provider by the name it was given.
#include "approottest.h"

#include "Pellix_Mac/agentscreens/agenteditorviewmodel.h"
#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/agentscreens/standingscreens.h"
#include "Pellix_Mac/chatlibrary/macmodelcomparisonview.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/discussionscreens/discussionscreens.h"
#include "Pellix_Mac/discussionscreens/discussionsetupviewmodel.h"
#include "Pellix_Mac/settings/privacysettingsviewmodel.h"
#include "chatviews/chatcontrols.h"
#include "chatviews/policycopy.h"
#include "includedai/includedaicopy.h"
#include "includedaibase/includedai.h"
#include "store/agentprofile.h"
#include "store/customprovider.h"
#include "store/providernames.h"
#include "voiceviews/voicemodescreenmodel.h"

#include <QSet>

using namespace pellix;

TEST_F(AppRootTest, EveryScreenNamesEachProviderByItsOneName) {
    start();
    const QString custom = QStringLiteral("my-server");
    root->context().insert(store::CustomProvider::make(custom, QStringLiteral("Box in the hall"), QStringLiteral("http://127.0.0.1:9/v1"),
                                                       true, store::currentDate()));
    ASSERT_TRUE(root->context().save().has_value());

    // The one table: a name of its own for every provider it knows, none twice; the included
    // provider by the name its own screens give it.
    QSet<QString> names;
    for (const auto &id : store::builtInProviderIds()) {
        const QString name = store::providerDisplayName(id);
        EXPECT_NE(name, id);
        EXPECT_FALSE(name.contains(u'_')) << name.toStdString();
        names.insert(name);
    }
    EXPECT_EQ(names.size(), store::builtInProviderIds().size());
    const QString included = includedai::IncludedAI::providerId;
    EXPECT_TRUE(store::builtInProviderIds().contains(included));
    for (const QString &own : {includedai::IncludedAI::displayName, includedai::IncludedAICopy::pickerNameText,
                               chatviews::PolicyCopy::includedAIHelpTitle})
        EXPECT_EQ(store::providerDisplayName(included).toStdString(), own.toStdString());

    QStringList ids = store::builtInProviderIds();
    if (!ids.contains(included)) ids << included;
    ids << custom;
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        // The included provider by its own name, whatever the table says.
        const QString name = id == included ? includedai::IncludedAI::displayName : store::providerDisplayName(id, &root->context());
        if (id == custom) {
            EXPECT_EQ(name.toStdString(), "Box in the hall");
        }

        // The chat's controls and its voice screen.
        auto thread = chatWith(id, QStringLiteral("some-model"));
        root->mainWindow()->setSelectedThread(thread);
        chatwindow::MacChatView *screen = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
            return screen && screen->thread() == thread;
        }));
        EXPECT_EQ(screen->chatControls()->appliesTo().toStdString(), (name + QStringLiteral(" \u2022 some-model")).toStdString());
        screen->openVoiceMode(false);
        ASSERT_TRUE(test::runUntil([&] { return screen->voiceScreen() != nullptr; }));
        auto *voice = qobject_cast<voiceviews::VoiceModeScreenModel *>(screen->voiceScreen());
        ASSERT_TRUE(voice);
        EXPECT_TRUE(voice->onDeviceNote().startsWith(QStringLiteral("Replies come from ") + name + QStringLiteral(" \u2022 some-model.")))
            << voice->onDeviceNote().toStdString();
        screen->closeVoiceMode();

        // The agent editor, over an agent on that provider.
        auto agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Helper"), QString(), id, QStringLiteral("some-model"),
                                               true, QStringList{}, QStringLiteral("globe"), QStringLiteral("#FF3B30"), std::nullopt);
        root->context().insert(agent);
        ASSERT_TRUE(root->context().save().has_value());
        std::unique_ptr<agentscreens::AgentEditorViewModel> editor(root->agentScreens()->makeEditor(agent->id()));
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->providerDisplayName().toStdString(), name.toStdString());
    }

    // Every row of every provider picker.
    const auto named = [&](const QVariantList &rows, const char *key, const char *picker) {
        EXPECT_FALSE(rows.isEmpty()) << picker;
        for (const QVariant &row : rows) {
            const auto map = row.toMap();
            const QString id = map.value(QStringLiteral("id")).toString();
            if (id == QLatin1String("custom")) continue;  // the consent sheet's line for every custom server
            QString shown = map.value(QString::fromLatin1(key)).toString();
            if (map.value(QStringLiteral("custom")).toBool()) shown.remove(QStringLiteral("\u26A1 "));
            EXPECT_EQ(shown.toStdString(), store::providerDisplayName(id, &root->context()).toStdString()) << picker << ": " << id.toStdString();
        }
    };
    std::unique_ptr<agentscreens::AgentEditorViewModel> editor(root->agentScreens()->makeEditor(QString()));
    ASSERT_TRUE(editor);
    named(editor->providers(), "name", "the agent editor");
    std::unique_ptr<agentscreens::StandingAgentsViewModel> standing(root->agentScreens()->makeStandingAgents());
    ASSERT_TRUE(standing);
    standing->edit(QString());
    ASSERT_TRUE(standing->editor());
    named(standing->editor()->providers(), "label", "the standing agent editor");
    std::unique_ptr<discussionscreens::DiscussionSetupViewModel> discussion(root->discussionScreens()->makeSetupSheet());
    ASSERT_TRUE(discussion);
    named(discussion->providers(), "label", "the discussion setup");
    QVariantList comparison;
    for (const auto &p : chatlibrary::MacModelComparisonView::builtInProviders())
        comparison.append(QVariantMap{{QStringLiteral("id"), p.id}, {QStringLiteral("name"), p.name}});
    named(comparison, "name", "the model comparison");
    named(settings::PrivacySettingsViewModel::consentProviders(), "name", "the consent sheet");
}
