// The settings category list through the assembled root with the account tier on: in the
// settings window at 860 and 1180 px and in the main window's Settings section, light and dark,
// no row paints outside the category column, no two texts overlap, and both windows draw the
// same rows; the account pane opens with its title. Pictures go where PELLIX_SCREENSHOTS says.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// A shown text and where it paints, in scene coordinates.
struct Painted {
    QString text;
    QRectF rect;
};

void collectTexts(QQuickItem *under, QList<Painted> &out) {
    if (!under || !under->isVisible() || under->opacity() == 0) return;
    if (under->inherits("QQuickText") && !under->property("text").toString().isEmpty()) {
        // What the text draws, not only its box: an unelided line wider than its box paints past it.
        const qreal w = std::max(under->width(), under->property("contentWidth").toReal());
        const qreal h = std::max(under->height(), under->property("contentHeight").toReal());
        qreal x = 0;
        if (under->width() < w) {
            const int align = under->property("horizontalAlignment").toInt();
            if (align == Qt::AlignHCenter) x = (under->width() - w) / 2;
            else if (align == Qt::AlignRight) x = under->width() - w;
        }
        out.append({under->property("text").toString(), QRectF(under->mapToScene(QPointF(x, 0)), QSizeF(w, h))});
    }
    for (auto *child : under->childItems()) collectTexts(child, out);
}

QRectF sceneRect(QQuickItem *item) { return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height())); }

// Every text inside the column's left and right edges and inside the visible height, and no two
// texts overlapping.
void expectTidy(QQuickItem *column, qreal rightEdge, const std::string &where) {
    SCOPED_TRACE(where);
    QList<Painted> texts;
    collectTexts(column, texts);
    ASSERT_FALSE(texts.isEmpty());
    const QRectF bounds = sceneRect(column);
    for (const auto &t : texts) {
        if (t.rect.top() > bounds.bottom()) continue;  // scrolled out of sight
        EXPECT_GE(t.rect.left(), bounds.left() - 0.5) << t.text.toStdString();
        EXPECT_LE(t.rect.right(), rightEdge + 0.5) << t.text.toStdString() << " ends at " << t.rect.right()
                                                    << ", the column at " << rightEdge;
    }
    for (qsizetype i = 0; i < texts.size(); ++i)
        for (qsizetype j = i + 1; j < texts.size(); ++j) {
            const QRectF overlap = texts[i].rect.intersected(texts[j].rect);
            EXPECT_TRUE(overlap.width() < 1 || overlap.height() < 1)
                << '"' << texts[i].text.toStdString() << "\" and \"" << texts[j].text.toStdString() << "\" overlap";
        }
}

// The category list under an item: the one list both windows draw, or where its rows sit.
QQuickItem *categoryColumn(QQuickItem *under) {
    if (auto *list = test::findItem(under, QStringLiteral("settings-list"))) return list;
    auto *row = test::findItem(under, QStringLiteral("settings-category-General"));
    return row ? row->parentItem() : nullptr;
}

QStringList textsOf(QQuickItem *column) {
    QList<Painted> texts;
    collectTexts(column, texts);
    QStringList out;
    for (const auto &t : texts) out << t.text;
    return out;
}

class AppRootSettingsLayout : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    void launch() {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        root = test::makeRoot(std::move(environment));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        test::loadAppWindow(engine, *root);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        panes = test::openSettingsPanes(engine);
        ASSERT_TRUE(panes);
        settings = engine.rootObjects().front()->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
        ASSERT_TRUE(settings);
        // The account section and the included provider's row are there once their entries are.
        ASSERT_TRUE(test::runUntil([&] { return shows(panes, "plus.settings.row") && shows(panes, "sync.settings.row"); }, test::untilTestTimeout()));
    }
    static bool shows(QQuickItem *under, const char *name) {
        auto *found = test::findItem(under, QString::fromLatin1(name));
        return found && found->isVisible() && found->width() > 0;
    }
    void shoot(QQuickWindow *window, const QString &name) {
        const QString folder =
            qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }

    test::AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
    QQuickItem *panes = nullptr;
    QQuickWindow *settings = nullptr;
};

TEST_F(AppRootSettingsLayout, TheCategoryRowsStayInTheirColumnInBothWindows) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto *main = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    for (const char *theme : {"light", "dark"}) {
        root->setAppTheme(QString::fromLatin1(theme));
        for (const int width : {860, 1180}) {
            const std::string where = std::string(theme) + " " + std::to_string(width);
            settings->resize(width, 620);
            // The account section's rows chosen in turn: a chosen row keeps its whole subtitle.
            for (const char *chosen : {"General", "Pellix Plus", "Sync", "Pellix Included"}) {
                panes->setProperty("selected", QString::fromLatin1(chosen));
                test::spinFor(150ms);
                auto *column = categoryColumn(panes);
                ASSERT_TRUE(column) << where;
                auto *pane = test::findItem(panes, QStringLiteral("settings-pane"));
                ASSERT_TRUE(pane);
                ASSERT_NO_FATAL_FAILURE(expectTidy(column, pane->mapToScene(QPointF(0, 0)).x(), where + " " + chosen));
                if (QLatin1String(chosen) == QLatin1String("Sync"))
                    shoot(settings, QStringLiteral("settings-window-%1-%2").arg(QLatin1String(theme)).arg(width));
            }
        }

        // The main window's Settings section draws the same rows.
        main->resize(1180, 800);
        root->mainWindow()->setSelectedSection(shell::MacSidebarSection::settings);
        QQuickItem *list = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            list = test::findItem(main->contentItem(), QStringLiteral("settings-list"));
            return list && list->isVisible() && shows(list, "sync.settings.row");
        }, test::untilTestTimeout()));
        test::spinFor(150ms);
        auto *detail = test::findItem(main->contentItem(), QStringLiteral("settings-pane"));
        ASSERT_TRUE(detail);
        ASSERT_NO_FATAL_FAILURE(expectTidy(list, detail->mapToScene(QPointF(0, 0)).x(), std::string(theme) + " main window"));
        EXPECT_EQ(textsOf(list).join(u" | ").toStdString(), textsOf(categoryColumn(panes)).join(u" | ").toStdString());
        shoot(main, QStringLiteral("settings-main-window-%1-1180").arg(QLatin1String(theme)));
    }
}

// The account tier's panes start with their titles, clear of the window's top edge.
TEST_F(AppRootSettingsLayout, TheAccountPanesHaveTheirTitles) {
    ASSERT_NO_FATAL_FAILURE(launch());
    settings->resize(860, 620);
    const struct {
        const char *category, *screen, *shot;
    } panesShown[] = {
        {"Pellix Plus", "plus-settings-screen", "settings-window-plus-pane"},
        {"Sync", "sync-settings-screen", "settings-window-sync-pane"},
    };
    for (const auto &shown : panesShown) {
        SCOPED_TRACE(shown.category);
        panes->setProperty("selected", QString::fromLatin1(shown.category));
        auto *pane = test::findItem(panes, QStringLiteral("settings-pane"));
        ASSERT_TRUE(pane);
        ASSERT_TRUE(test::runUntil([&] { return shows(pane, shown.screen); }, 20s));
        test::spinFor(150ms);
        shoot(settings, QString::fromLatin1(shown.shot));
        QList<Painted> texts;
        collectTexts(pane, texts);
        ASSERT_FALSE(texts.isEmpty());
        const auto top = std::min_element(texts.begin(), texts.end(),
                                          [](const Painted &a, const Painted &b) { return a.rect.top() < b.rect.top(); });
        EXPECT_EQ(top->text.toStdString(), shown.category);
        EXPECT_GE(top->rect.top() - sceneRect(pane).top(), 12) << "the first text sits against the top edge";
    }
}

}  // namespace
