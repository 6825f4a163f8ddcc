// The settings panes that describe what Pellix does on this computer, and the local model
// catalogue, name this desktop's own things: no Apple product, permission or identifier on
// screen, in shown or hidden texts alike.
#include "approotenvironment.h"
#include "local/localmodelcatalog.h"
#include "settingswindow.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Every text, button label and placeholder under an item, shown or not.
void collectTexts(QObject *under, QStringList &out) {
    for (const char *name : {"text", "placeholderText"}) {
        const QVariant value = under->property(name);
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) out << value.toString();
    }
    if (auto *item = qobject_cast<QQuickItem *>(under))
        for (QQuickItem *child : item->childItems()) collectTexts(child, out);
}

// Apple's names for what this desktop has otherwise. The folder of the user's own programs is
// called "Shortcuts" here, so the word counts only when it is not that folder's name.
const QRegularExpression appleName(QStringLiteral("\\b(Screen Recording|[Bb]undle|iPhones?|iPads?|Macs?|macOS|Finder|"
                                                  "Spotlight|Keychain Access|System Settings|System Preferences|"
                                                  "Apple|Siri|Shortcuts(?! folder))\\b"));

class AppRootPlatformNames : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::makeRoot();
        test::loadAppWindow(engine, *root);
        panes = test::openSettingsPanes(engine);
        ASSERT_TRUE(panes);
    }
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // The texts of one pane, once `built` says its rows are there.
    QStringList paneTexts(const QString &name, const std::function<bool(const QStringList &)> &built) {
        panes->setProperty("selected", name);
        auto *pane = test::findItem(panes, QStringLiteral("settings-pane"));
        if (!pane) return {};
        QStringList texts;
        (void)test::runUntil([&] {
            auto *loaded = pane->property("item").value<QQuickItem *>();
            texts.clear();
            if (loaded) collectTexts(loaded, texts);
            return built(texts);
        }, 20s);
        return texts;
    }

    QQmlApplicationEngine engine;
    std::unique_ptr<app::AppRoot> root;
    QQuickItem *panes = nullptr;
};

}  // namespace

TEST_F(AppRootPlatformNames, TheComputerAndModelPanesNameNothingOfApples) {
    const auto atLeast = [](qsizetype n) { return [n](const QStringList &texts) { return texts.size() >= n; }; };
    // The catalogue's every card, not only the first screenful.
    const auto everyCard = [](const QStringList &texts) {
        for (const auto &entry : local::LocalModelCatalog::builtInModels())
            if (!texts.contains(entry.description)) return false;
        return true;
    };
    const std::pair<const char *, std::function<bool(const QStringList &)>> shown[] = {
        {"Computer Use", [](const QStringList &texts) { return texts.contains(QStringLiteral("Per-app rules")); }},
        {"Local Models", everyCard},
        {"Local Image Models", atLeast(5)},
    };
    for (const auto &[name, built] : shown) {
        SCOPED_TRACE(name);
        const QStringList texts = paneTexts(QString::fromLatin1(name), built);
        EXPECT_TRUE(built(texts)) << "the pane's rows never came; it shows: " << texts.join(QStringLiteral(" | ")).toStdString();
        for (const QString &text : texts) {
            const auto match = appleName.match(text);
            EXPECT_FALSE(match.hasMatch()) << "\"" << match.captured().toStdString() << "\" in: " << text.toStdString();
        }
        // Both per-app fields (each placeholder is also its field's own text item).
        if (QLatin1String(name) == QLatin1String("Computer Use")) {
            EXPECT_GE(texts.count(QStringLiteral("Application id")), 2) << "the per-app fields name what they take";
        }
    }
}
