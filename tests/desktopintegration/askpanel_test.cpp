#include "Pellix_Mac/desktopintegration/askmymacpanel.h"
#include "Pellix_Mac/desktopintegration/quickchattray.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "store/modelcontainer.h"
#include "guisupport/fieldface.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"

#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_LockViewsPlugin)

using namespace pellix;
using pellix::test::findItem;
using namespace pellix::desktop;

namespace {

struct AskPanelTest : ::testing::Test {
    design::PelTheme theme{nullptr, nullptr};
    QQmlEngine engine;
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    AskMyMacPanel panel{&engine};
    int made = 0;

    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(engine);
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        context = std::move(*container->makeContext());
    }
    void install() {
        panel.setMakeContent([this] {
            ++made;
            QuickChatViewModel::Hooks hooks;
            hooks.onDismiss = [this] { panel.hide(); };
            return std::make_unique<QuickChatViewModel>(context.get(), defaults, QuickChatViewModel::Asker{}, hooks);
        });
    }
};

}  // namespace

TEST_F(AskPanelTest, NothingShowsBeforeItsContentIsInstalled) {
    panel.toggle();
    EXPECT_EQ(panel.window(), nullptr);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(AskPanelTest, ThreeTogglesShowHideAndShowAFreshView) {
    install();
    panel.toggle();
    ASSERT_TRUE(panel.isVisible());
    ASSERT_TRUE(panel.window()->rootObject()) << (panel.window()->errors().isEmpty() ? "" : panel.window()->errors().front().toString().toStdString());
    QQuickView *window = panel.window();
    panel.content()->setDraft(QStringLiteral("typed, never sent"));
    EXPECT_TRUE(findItem(window->rootObject(), QStringLiteral("quick-chat-empty")));

    panel.toggle();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.content(), nullptr);

    window->setPosition(5, 5);  // moved by the user
    panel.toggle();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.window(), window) << "one window, kept";
    EXPECT_EQ(made, 2);
    EXPECT_EQ(panel.content()->draft(), QString());
    EXPECT_EQ(window->position(), AskMyMacPanel::placement(window->screen()->availableGeometry()));
}

TEST_F(AskPanelTest, EscapeHidesIt) {
    install();
    panel.show();
    ASSERT_TRUE(panel.isVisible());
    panel.window()->rootObject()->forceActiveFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(panel.window(), &press);
    EXPECT_TRUE(test::runUntil([&] { return !panel.isVisible(); }));
}

// In the dark the quick chat's fields are dark too, their text readable.
TEST_F(AskPanelTest, InTheDarkItsFieldsAreDarkAndTheirTextReads) {
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    install();
    panel.show();
    ASSERT_TRUE(panel.isVisible());
    QQuickView *window = panel.window();
    ASSERT_TRUE(window->rootObject());
    ASSERT_TRUE(test::runUntil([&] { return !test::inputFields(window->rootObject()).isEmpty(); }));
    const QImage shot = window->grabWindow();
    const auto inputs = test::inputFields(window->rootObject());
    EXPECT_FALSE(inputs.isEmpty()) << "the question field";
    for (QQuickItem *input : inputs) {
        const auto face = test::fieldFace(shot, input->mapRectToScene(QRectF(0, 0, input->width(), input->height())));
        EXPECT_LT(face.face, 100) << input->metaObject()->className() << ": a face of grey " << face.face;
        EXPECT_GT(face.ink, 90) << input->metaObject()->className() << ": text only " << face.ink << " greys off";
    }
}

TEST(AskPanelPlacement, CentredAcrossWithItsLowerEdgeAboveTheMiddle) {
    EXPECT_EQ(AskMyMacPanel::placement(QRect(0, 0, 1920, 1080)), QPoint(959 - 280, 539 - 60 - 420));
    EXPECT_EQ(AskMyMacPanel::placement(QRect(0, 30, 1280, 600)).y(), 30) << "kept on a short screen";
    // The tray window: under a tray at the top right, inside the screen.
    EXPECT_EQ(QuickChatTray::placement(QRect(1890, 0, 24, 24), QSize(320, 400), QRect(0, 0, 1920, 1080)), QPoint(1600, 27));
    EXPECT_EQ(QuickChatTray::placement(QRect(900, 1056, 24, 24), QSize(320, 400), QRect(0, 0, 1920, 1080)), QPoint(751, 652));
}
