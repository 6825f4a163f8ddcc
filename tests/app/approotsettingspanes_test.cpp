// Every settings pane through the assembled root, over the reference account server with sync
// on: in the settings window in either appearance every switch stands out from the page it lies
// on (off track and knob at least 3:1) and sits after its label; at 860×620, in the main window's
// Settings section and in the settings window, in every pane, in the sheets and menus the panes
// open and in the chat with its picker and menus, no text is cut or covered by another item and
// nothing runs past the window, and the chat's header keeps its model chip. The grabs go where
// PELLIX_SCREENSHOTS says, else to the test's data root.
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/chatwindow/chatmodelpicker.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "backup/backupexporter.h"
#include "budget/aiconsentmanager.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "support/contrast.h"
#include "support/testsupport.h"
#include "syncsignin.h"

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// The panes the category lists reach: the categories, then the account section's own panes.
QStringList paneNames(QQuickItem *panes) {
    QStringList names;
    for (const QVariant &row : panes->property("categories").toList()) names << row.toMap().value(QStringLiteral("raw")).toString();
    for (const char *own : {"Pellix Plus", "Share Links", "Sync", "Work Mode", "Always-on agents", "Pellix Included"})
        if (!names.contains(QLatin1String(own))) names << QString::fromLatin1(own);
    return names;
}

// Shown: visible and not faded out, up to the window's content.
bool drawn(QQuickItem *item) {
    for (QQuickItem *at = item; at; at = at->parentItem())
        if (!at->isVisible() || at->opacity() <= 0) return false;
    return true;
}

template <class Take>
void collect(QQuickItem *under, const Take &take, QList<QQuickItem *> &out) {
    if (!under || !under->isVisible() || under->opacity() <= 0) return;
    if (take(under)) out << under;
    for (QQuickItem *child : under->childItems()) collect(child, take, out);
}

QList<QQuickItem *> switchesIn(QQuickItem *pane) {
    QList<QQuickItem *> out;
    collect(pane, [](QQuickItem *i) { return i->inherits("QQuickSwitch") && i->width() > 0; }, out);
    return out;
}

QList<QQuickItem *> textsIn(QQuickItem *under) {
    QList<QQuickItem *> out;
    collect(under, [](QQuickItem *i) { return i->inherits("QQuickText") && !i->property("text").toString().isEmpty(); }, out);
    return out;
}

bool inside(QQuickItem *item, QQuickItem *ancestor) {
    for (QQuickItem *at = item; at; at = at->parentItem())
        if (at == ancestor) return true;
    return false;
}

// Scrolls the flickables above an item so that all of it is in view.
void scrollIntoView(QQuickItem *item) {
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        if (!above->inherits("QQuickFlickable")) continue;
        const QRectF at = item->mapRectToItem(above, QRectF(0, 0, item->width(), item->height()));
        const qreal y = above->property("contentY").toReal();
        const qreal most = std::max<qreal>(0, above->property("contentHeight").toReal() - above->height());
        qreal to = y;
        if (at.top() < 8) to = y + at.top() - 8;
        else if (at.bottom() > above->height() - 8) to = y + at.bottom() - above->height() + 8;
        above->setProperty("contentY", std::clamp<qreal>(to, 0, most));
    }
}

// What labels a switch: its own text, else the texts of its row beside it.
QList<QRectF> labelsOf(QQuickItem *control, QQuickItem *indicator, QQuickItem *pane) {
    QList<QRectF> out;
    if (!control->property("text").toString().isEmpty()) {
        if (auto *content = control->property("contentItem").value<QQuickItem *>()) out << test::paintedTextRect(content);
        return out;
    }
    const QRectF track = indicator->mapRectToScene(QRectF(0, 0, indicator->width(), indicator->height()));
    for (QQuickItem *row = control->parentItem(); row && row != pane && out.isEmpty(); row = row->parentItem())
        for (QQuickItem *text : textsIn(row)) {
            if (inside(text, control)) continue;
            const QRectF painted = test::paintedTextRect(text);
            if (painted.bottom() > track.top() && painted.top() < track.bottom()) out << painted;
        }
    return out;
}

QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

std::string nameOf(QQuickItem *item) {
    if (item->inherits("QQuickText") || item->inherits("QQuickTextInput"))
        if (const QString text = item->property("text").toString(); !text.isEmpty()) return "\"" + text.left(40).toStdString() + "\"";
    QString name = item->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(item->metaObject()->className()).section(u'_', 0, 0);
    return name.toStdString();
}

// Drawn items in the order the scene paints them: children by z (ties in tree order), those
// below zero under their parent.
void paintOrder(QQuickItem *item, QList<QQuickItem *> &out) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    for (QQuickItem *child : children)
        if (child->z() < 0) paintOrder(child, out);
    out << item;
    for (QQuickItem *child : children)
        if (child->z() >= 0) paintOrder(child, out);
}

bool isText(QQuickItem *item) { return item->inherits("QQuickText") && !item->property("text").toString().isEmpty(); }

// What an item puts over whatever lies under it: words, a field, an image, a control's face, a
// fill that hides. Backdrops that dim (a sheet's, a modal popup's) and bare holders hide nothing.
std::optional<QRectF> faceOf(QQuickItem *item) {
    if (item->width() <= 0 || item->height() <= 0) return std::nullopt;
    if (isText(item)) return test::paintedTextRect(item);
    if (item->parentItem() && item->parentItem()->inherits("QQuickOverlay") && !item->inherits("QQuickPopupItem"))
        return std::nullopt;
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickImage")) return sceneRect(item);
    if (item->inherits("QQuickControl")) {
        // The parts a control draws, as a scroll bar at rest draws nothing.
        std::optional<QRectF> face;
        for (const char *part : {"background", "contentItem"})
            if (auto *p = item->property(part).value<QQuickItem *>(); p && drawn(p) && p->width() > 0 && p->height() > 0)
                face = face ? *face | sceneRect(p) : sceneRect(p);
        return face;
    }
    if (item->inherits("QQuickRectangle") && item->property("color").value<QColor>().alphaF() >= 0.5) return sceneRect(item);
    return std::nullopt;
}

// A rectangle of `item` cut by its clipping ancestors that do not also hold `other`: two items in
// one scrolled list are compared wherever the list stands.
QRectF cutApartFrom(QQuickItem *item, QRectF rect, QQuickItem *other) {
    if (item->clip()) rect &= sceneRect(item);
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem())
        if (above->clip() && !inside(other, above)) rect &= sceneRect(above);
    return rect;
}

// The popups (menus, pickers) shown in a window, the topmost last.
QList<QQuickItem *> popupsIn(QQuickWindow *window) {
    QList<QQuickItem *> order, popups;
    paintOrder(window->contentItem(), order);
    for (QQuickItem *item : order)
        if (item->inherits("QQuickPopupItem") && item->width() > 0) popups << item;
    return popups;
}

// Over every text drawn in `layer`, nothing that is drawn after it (a field, a button, an image,
// another text, an opaque fill) but belongs neither to the text's own parents nor to the text.
void expectNothingCovers(QQuickItem *layer, const std::string &where) {
    QList<QQuickItem *> order;
    paintOrder(layer->window()->contentItem(), order);
    for (qsizetype t = 0; t < order.size(); ++t) {
        QQuickItem *text = order[t];
        if (!isText(text) || !inside(text, layer)) continue;
        const QRectF words = test::paintedTextRect(text);
        for (qsizetype c = t + 1; c < order.size(); ++c) {
            QQuickItem *over = order[c];
            if (inside(text, over) || inside(over, text)) continue;
            const std::optional<QRectF> face = faceOf(over);
            if (!face) continue;
            const QRectF both = cutApartFrom(text, words, over) & cutApartFrom(over, *face, text);
            EXPECT_FALSE(both.width() > 1 && both.height() > 1)
                << where << ": " << nameOf(text) << " is covered by " << nameOf(over) << " across " << both.left() << "-"
                << both.right() << " x " << both.top() << "-" << both.bottom();
        }
    }
}

// Across, every drawn item of `item` lies inside the window and inside the row or column that
// places it, and no control is cut across by a clipping ancestor, wherever the pane is scrolled;
// down, what its clipping ancestors show lies inside the window. An item out of place is named
// once, not its parts.
void expectInsideWindow(QQuickItem *item, const std::string &where) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    if (item->width() > 0 && item->height() > 0) {
        const QRectF whole = sceneRect(item);
        QRectF shown = whole, across = whole;
        for (QQuickItem *above = item->parentItem(); above; above = above->parentItem())
            if (above->clip()) {
                shown &= sceneRect(above);
                across.setLeft(std::max(across.left(), sceneRect(above).left()));
                across.setRight(std::min(across.right(), sceneRect(above).right()));
            }
        const qreal width = item->window()->width(), height = item->window()->height();
        const bool outAcross = across.width() > 0 && (across.left() < -0.5 || across.right() > width + 0.5);
        const bool outDown = !shown.isEmpty() && (shown.top() < -0.5 || shown.bottom() > height + 0.5);
        if (outAcross || outDown) {
            ADD_FAILURE() << where << ": " << nameOf(item) << " lies at " << across.left() << "-" << across.right() << " x "
                          << shown.top() << "-" << shown.bottom() << ", past the " << width << " x " << height << " window";
            return;
        }
        QQuickItem *holder = item->parentItem();
        if (holder && (holder->inherits("QQuickBasePositioner") || holder->inherits("QQuickLayout")) && holder->width() > 0 &&
            (whole.left() < sceneRect(holder).left() - 0.5 || whole.right() > sceneRect(holder).right() + 0.5)) {
            ADD_FAILURE() << where << ": " << nameOf(item) << " spans " << whole.left() << "-" << whole.right()
                          << ", past its " << nameOf(holder) << " at " << sceneRect(holder).left() << "-"
                          << sceneRect(holder).right();
            return;
        }
        if ((item->inherits("QQuickControl") || item->inherits("QQuickTextInput")) && across.width() > 0 && faceOf(item)) {
            EXPECT_TRUE(across.left() <= whole.left() + 0.5 && across.right() >= whole.right() - 0.5)
                << where << ": " << nameOf(item) << " spans " << whole.left() << "-" << whole.right() << ", shown "
                << across.left() << "-" << across.right();
        }
    }
    for (QQuickItem *child : item->childItems()) expectInsideWindow(child, where);
}

class AppRootSettingsPanes : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // Signed in with sync on, so that the account panes show their forms and switches.
    void launch() {
        const QString address = QStringLiteral("settingspanes@example.test");
        QString uid, token;
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        root = test::makeRoot(std::move(environment));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        test::loadAppWindow(engine, *root);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        main = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        panes = test::openSettingsPanes(engine);
        ASSERT_TRUE(panes);
        settings = qobject_cast<QQuickWindow *>(panes->window());
        ASSERT_TRUE(settings);
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_TRUE(root->syncHost());
        ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*root->syncHost()->runtime()));
    }
    // Shows a pane of these panes, settled.
    QQuickItem *show(QQuickItem *of, const QString &name) {
        of->setProperty("selected", name);
        auto *pane = test::findItem(of, QStringLiteral("settings-pane"));
        if (!pane) return nullptr;
        (void)test::runUntil([&] {
            auto *loaded = pane->property("item").value<QQuickItem *>();
            return loaded && !loaded->childItems().isEmpty();
        });
        test::spinFor(300ms);
        return pane;
    }
    void shoot(QQuickWindow *window, const QString &name) {
        // The data root goes with the test; PELLIX_SCREENSHOTS keeps the pictures for a look.
        const QString folder =
            qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }
    static QString fileSafe(QString name) { return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-")); }

    // Every text under `under` is drawn whole: none elided or cut by its line count, none wider
    // than its box unless it wraps, and none running past what its clipping ancestors and the
    // window show across. `mayElide` takes the texts that shorten by design where their row is full.
    void expectUncut(QQuickItem *under, const std::string &where, const std::function<bool(QQuickItem *)> &mayElide = {}) {
        for (QQuickItem *text : textsIn(under)) {
            if (!drawn(text)) continue;
            const std::string words = text->property("text").toString().left(60).toStdString();
            const bool elides = mayElide && mayElide(text);
            if (!elides) {
                EXPECT_FALSE(text->property("truncated").toBool()) << where << ": \"" << words << "\" is cut short";
            }
            const bool wraps = text->property("wrapMode").toInt() != 0;
            if (!wraps && !elides) {
                EXPECT_LE(text->implicitWidth(), text->width() + 0.5)
                    << where << ": \"" << words << "\" needs " << text->implicitWidth() << " px, has " << text->width();
            }
            const QRectF painted = test::paintedTextRect(text);
            QRectF across = text->mapRectToScene(QRectF(0, 0, text->width(), text->height())) | painted;
            QRectF shown = QRectF(0, across.top(), text->window()->width(), across.height());
            for (QQuickItem *above = text->parentItem(); above; above = above->parentItem())
                if (above->clip()) {
                    const QRectF box = above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
                    shown.setLeft(std::max(shown.left(), box.left()));
                    shown.setRight(std::min(shown.right(), box.right()));
                }
            EXPECT_TRUE(painted.left() >= shown.left() - 0.5 && painted.right() <= shown.right() + 0.5)
                << where << ": \"" << words << "\" paints " << painted.left() << "-" << painted.right() << ", shown "
                << shown.left() << "-" << shown.right();
        }
    }

    // Every switch of every pane, measured on a grab of the settings window.
    void expectSwitchesStandOut(const char *theme) {
        root->setAppTheme(QString::fromLatin1(theme));
        settings->resize(860, 620);
        int measured = 0;
        for (const QString &name : paneNames(panes)) {
            QQuickItem *pane = show(panes, name);
            ASSERT_TRUE(pane) << name.toStdString();
            const QList<QQuickItem *> switches = switchesIn(pane);
            if (!switches.isEmpty()) shoot(settings, QStringLiteral("switches-%1-%2").arg(QLatin1String(theme), fileSafe(name)));
            for (QQuickItem *control : switches) {
                const std::string where = std::string(theme) + " " + name.toStdString() + " " +
                                          (control->objectName().isEmpty() ? control->property("text").toString()
                                                                           : control->objectName()).toStdString();
                auto *track = control->property("indicator").value<QQuickItem *>();
                ASSERT_TRUE(track) << where;
                // Off, as the measure asks; the switch's own change, not the setting's.
                control->setProperty("checked", false);
                scrollIntoView(control);
                test::spinFor(60ms);
                const QImage shot = settings->grabWindow();
                const qreal dpr = shot.devicePixelRatio();
                const auto pixel = [&](QPointF at) {
                    const QPointF p = track->mapToScene(at);
                    return shot.pixelColor(int(std::floor(p.x() * dpr)), int(std::floor(p.y() * dpr)));
                };
                const qreal w = track->width(), h = track->height();
                // The page just above the track's middle, and the track's edge wherever its line
                // falls within a pixel.
                const QColor page = pixel({w / 2, -4});
                double edge = 0;
                for (const qreal y : {-1.0, 0.0, 1.0}) edge = std::max(edge, test::contrastRatio(pixel({w / 2, y}), page));
                // An off knob sits at the start; the track's inside at its other end.
                const bool mirrored = control->property("mirrored").toBool();
                const QColor knob = pixel({mirrored ? w - h / 2 : h / 2, h / 2});
                const QColor within = pixel({mirrored ? h / 2 + 2 : w - h / 2 - 2, h / 2});
                const double knobOnPage = test::contrastRatio(knob, page), knobOnTrack = test::contrastRatio(knob, within);
                std::printf("%-48s track %5.2f  knob/page %5.2f  knob/track %5.2f\n", where.c_str(), edge, knobOnPage, knobOnTrack);
                ++measured;
                if (control->isEnabled()) {  // a disabled switch is drawn faded on purpose
                    EXPECT_GE(edge, 3.0) << where << ": the off track's edge " << pixel({w / 2, 0}).name().toStdString()
                                         << " on the page " << page.name().toStdString();
                    EXPECT_GE(knobOnPage, 3.0) << where << ": the off knob " << knob.name().toStdString() << " on the page "
                                               << page.name().toStdString();
                    EXPECT_GE(knobOnTrack, 3.0) << where << ": the off knob on its track " << within.name().toStdString();
                }
                // One placement: the label first, the switch after it.
                const QList<QRectF> labels = labelsOf(control, track, pane);
                EXPECT_FALSE(labels.isEmpty()) << where << ": no label beside the switch";
                const qreal trackLeft = track->mapToScene(QPointF(0, 0)).x();
                for (const QRectF &label : labels)
                    EXPECT_LE(label.right(), trackLeft + 0.5)
                        << where << ": a label runs to " << label.right() << ", the switch starts at " << trackLeft;
            }
        }
        EXPECT_GE(measured, 10) << "the panes' switches were not found";
        root->setAppTheme(QStringLiteral("system"));
    }

    test::AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
    QQuickWindow *main = nullptr;
    QQuickWindow *settings = nullptr;
    QQuickItem *panes = nullptr;
};

TEST_F(AppRootSettingsPanes, EverySwitchStandsOutFromItsPageAndFollowsItsLabelInBothAppearances) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(expectSwitchesStandOut("dark"));
    ASSERT_NO_FATAL_FAILURE(expectSwitchesStandOut("light"));
}

TEST_F(AppRootSettingsPanes, AtTheNarrowSizeNoTextIsCutOrCoveredAndNothingRunsPastTheWindow) {
    ASSERT_NO_FATAL_FAILURE(launch());
    // A backup whose preview fills the restore sheet: mode, rows and switches.
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("N1"));
    thread->setTitle(QStringLiteral("Narrow window"));
    thread->appendMessage(store::ChatMessage::make(QStringLiteral("N1-m"), store::MessageRole::user, QStringLiteral("the lighthouse"),
                                                   store::currentDate()));
    root->context().insert(thread);
    auto memory = store::MemoryEntry::make();
    memory->setId(QStringLiteral("NM1"));
    memory->setContent(QStringLiteral("The user's cat is called Miso"));
    memory->setCreatedAt(store::currentDate());
    memory->setUpdatedAt(memory->createdAt());
    root->context().insert(memory);
    ASSERT_TRUE(root->context().save().has_value());
    QTemporaryDir out(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("narrow-XXXXXX")));
    auto request = root->backup().exportRequest();
    request.directory = out.path();
    request.fileName = QStringLiteral("narrow.pelbackup");
    const auto exported = test::await(backup::BackupExporter::exportBackup(request));
    ASSERT_TRUE(exported.has_value()) << exported.error().message().toStdString();

    // Each opens a sheet or a menu: the pane, the buttons in order, what shows (a menu: "").
    struct Opener {
        QString pane;
        QStringList clicks;
        QString opens;
    };
    const std::vector<Opener> openers{
        {QStringLiteral("Providers"), {QStringLiteral("mac-your-own-server")}, QStringLiteral("own-server-sheet")},
        {QStringLiteral("Providers"), {QStringLiteral("mac-share-models")}, QStringLiteral("share-models-sheet")},
        {QStringLiteral("Providers"), {QStringLiteral("custom-provider-add")}, QStringLiteral("custom-provider-sheet")},
        {QStringLiteral("MCP Servers"), {QStringLiteral("mcp-add")}, QStringLiteral("mcp-editor-sheet")},
        {QStringLiteral("MCP Servers"), {QStringLiteral("mcp-browse")}, QStringLiteral("mcp-directory-sheet")},
        {QStringLiteral("Privacy & Data"), {QStringLiteral("privacy-review")}, QStringLiteral("consent-sheet")},
        {QStringLiteral("Privacy & Data"), {QStringLiteral("backup.open")}, QStringLiteral("backup.sheet")},
        {QStringLiteral("Privacy & Data"), {QStringLiteral("import.open")}, QStringLiteral("import.sheet")},
        {QStringLiteral("Privacy & Data"), {QStringLiteral("obsidian.open")}, QStringLiteral("obsidian.sheet")},
        {QStringLiteral("Local Models"), {QStringLiteral("add-model-menu")}, QString()},
        {QStringLiteral("Local Models"), {QStringLiteral("add-model-menu"), QStringLiteral("download-via-url")},
         QStringLiteral("add-custom-model-sheet")},
    };

    main->resize(860, 620);
    settings->resize(860, 620);
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::settings);
    QQuickItem *detail = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        auto *loader = test::findItem(main->contentItem(), QStringLiteral("settings-detail"));
        detail = loader ? loader->property("item").value<QQuickItem *>() : nullptr;
        return detail != nullptr;
    }, 20s));

    for (QQuickItem *of : {detail, panes}) {
        const QString where = of == detail ? QStringLiteral("main") : QStringLiteral("settings");
        QQuickWindow *window = of->window();
        for (const QString &name : paneNames(panes)) {
            QQuickItem *pane = show(of, name);
            ASSERT_TRUE(pane) << name.toStdString();
            shoot(window, QStringLiteral("narrow-%1-%2").arg(where, fileSafe(name)));
            const std::string at = where.toStdString() + " window, " + name.toStdString();
            expectUncut(pane, at);
            expectNothingCovers(pane, at);
            expectInsideWindow(pane, at);
            if (name == u"Usage & Costs") {
                // A store with no usage yet: every empty card says it in the same words.
                QStringList empty;
                for (QQuickItem *text : textsIn(pane))
                    if (drawn(text) && text->property("text").toString().startsWith(u"No usage")) empty << text->property("text").toString();
                EXPECT_GE(empty.size(), 3) << empty.join(u" | ").toStdString();
                empty.removeDuplicates();
                EXPECT_EQ(empty.size(), 1) << empty.join(u" | ").toStdString();
            }
        }

        // The sheets and menus the panes open, each over its pane as the click left it.
        for (const auto &[name, clicks, opens] : openers) {
            QQuickItem *pane = show(of, name);
            ASSERT_TRUE(pane) << name.toStdString();
            const std::string at = where.toStdString() + " window, " + name.toStdString() + " › " + clicks.join(u" › ").toStdString();
            for (const QString &click : clicks) {
                QQuickItem *button = test::findShownItem(window->contentItem(), [&](QQuickItem *i) { return i->objectName() == click; });
                ASSERT_TRUE(button) << at << ": no " << click.toStdString();
                QMetaObject::invokeMethod(button, button->inherits("QQuickMenuItem") ? "triggered" : "clicked");
                test::spinFor(300ms);
            }
            QQuickItem *layer = nullptr;
            if (opens.isEmpty()) {
                const QList<QQuickItem *> popups = popupsIn(window);
                layer = popups.isEmpty() ? nullptr : popups.last();
            } else {
                layer = test::findShownItem(window->contentItem(), [&](QQuickItem *i) { return i->objectName() == opens; });
            }
            ASSERT_TRUE(layer && drawn(layer)) << at << ": nothing opened";
            shoot(window, QStringLiteral("narrow-%1-%2-%3").arg(where, fileSafe(name), fileSafe(clicks.last())));
            expectUncut(layer, at);
            expectNothingCovers(layer, at);
            expectInsideWindow(layer, at);
            show(of, QString());  // the pane goes, and its sheet with it
        }

        // Beside the panes, each window's list of categories keeps its texts whole and uncovered,
        // shows every row without a scroll, and in the main window is no wider than its longest
        // label needs.
        QQuickItem *list = test::findItem(of == detail ? main->contentItem() : panes, QStringLiteral("settings-list"));
        ASSERT_TRUE(list);
        const std::string inList = where.toStdString() + " window, the settings list";
        expectUncut(list, inList);
        expectNothingCovers(list, inList);
        expectInsideWindow(list, inList);
        EXPECT_LE(list->property("contentHeight").toReal(), list->height() + 0.5) << inList << ": the rows run past its foot";
        if (of == detail) {
            qreal slack = list->width();
            for (QQuickItem *title : textsIn(list))
                if (drawn(title) && title->objectName() == u"pel-category-row-title")
                    slack = std::min(slack, title->width() - title->implicitWidth());
            EXPECT_LE(slack, 40) << inList << " is " << list->width() << " px wide, " << slack << " px beyond its longest label";
        }

        // The restore sheet over the Privacy & Data pane, first asking for a file, then showing
        // the file's preview in the replace mode.
        QQuickItem *pane = show(of, QStringLiteral("Privacy & Data"));
        ASSERT_TRUE(pane);
        QQuickItem *entry = test::findItem(pane, QStringLiteral("restore.open"));
        ASSERT_TRUE(entry) << where.toStdString();
        QMetaObject::invokeMethod(entry, "clicked");
        QQuickItem *sheet = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (sheet = test::findItem(pane, QStringLiteral("restore.sheet"))) && sheet->isVisible(); }));
        test::spinFor(200ms);
        expectUncut(sheet, where.toStdString() + " window, the restore sheet asking for a file");
        auto *restore = qobject_cast<dataportability::RestoreBackupViewModel *>(sheet->property("model").value<QObject *>());
        ASSERT_TRUE(restore);
        restore->chooseFile(QUrl::fromLocalFile(exported->url).toString());
        ASSERT_TRUE(test::runUntil([&] { return restore->phaseName() == "preview"; }, 60s)) << restore->failedMessage().toStdString();
        restore->setReplace(true);
        test::spinFor(300ms);
        shoot(window, QStringLiteral("narrow-%1-restore").arg(where));
        expectUncut(sheet, where.toStdString() + " window, the restore sheet's preview");
        expectNothingCovers(sheet, where.toStdString() + " window, the restore sheet's preview");
        expectInsideWindow(sheet, where.toStdString() + " window, the restore sheet's preview");
        EXPECT_TRUE(restore->close());
        ASSERT_TRUE(test::runUntil([&] { return test::findItem(pane, QStringLiteral("restore.sheet")) == nullptr; }));
    }

    // The chat in the main window, with its messages, empty, and with messages and a long model
    // name: its header keeps the model chip and every item inside it, the welcome's chips keep
    // their words, and the picker, the menus and the chat's settings lie inside the window.
    const QString longName = QStringLiteral("claude-3-5-sonnet-20241022-extended-preview");
    auto empty = store::ChatThread::make();
    empty->setId(QStringLiteral("N2"));
    empty->setTitle(QStringLiteral("Empty chat"));
    empty->setSelectedModel(longName);
    root->context().insert(empty);
    auto named = store::ChatThread::make();
    named->setId(QStringLiteral("N3"));
    named->setTitle(QStringLiteral("Long model name"));
    named->setSelectedProviderId(QStringLiteral("anthropic"));
    named->setSelectedModel(longName);
    named->appendMessage(store::ChatMessage::make(QStringLiteral("N3-m"), store::MessageRole::user, QStringLiteral("the harbour"),
                                                  store::currentDate()));
    root->context().insert(named);
    ASSERT_TRUE(root->context().save().has_value());
    for (const auto &shown : {thread, empty, named}) {
        const std::string at = "main window, the chat " + shown->title().toStdString();
        root->mainWindow()->selectThread(shown->id());
        QQuickItem *chip = nullptr;
        EXPECT_TRUE(test::runUntil([&] {
            chip = test::findShownItem(main->contentItem(), [](QQuickItem *i) { return i->objectName() == u"model-chip"; });
            return chip && chip->width() > 0;
        }, 20s)) << at << ": the chat header at 860 px has no model chip";
        test::spinFor(300ms);
        shoot(main, QStringLiteral("narrow-main-chat-%1").arg(shown->id()));
        auto *loader = test::findItem(main->contentItem(), QStringLiteral("chat-detail"));
        ASSERT_TRUE(loader);
        QQuickItem *chat = loader->property("item").value<QQuickItem *>();
        ASSERT_TRUE(chat) << at;
        // A chat's title and its model's name, of any length, shorten in a full header.
        expectUncut(chat, at, [&](QQuickItem *text) {
            return text->objectName() == u"chat-title" || text->objectName() == u"chat-subtitle" ||
                   inside(text, test::findItem(chat, QStringLiteral("model-chip")));
        });
        expectNothingCovers(chat, at);
        expectInsideWindow(main->contentItem(), at);
        QQuickItem *header = test::findItem(chat, QStringLiteral("chat-header"));
        ASSERT_TRUE(header);
        const QRectF box = sceneRect(header);
        for (QQuickItem *item : header->childItems())
            if (item->isVisible() && item->width() > 0) {
                EXPECT_TRUE(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(sceneRect(item)))
                    << at << ": " << nameOf(item) << " lies at " << sceneRect(item).left() << "-" << sceneRect(item).right()
                    << ", the header " << box.left() << "-" << box.right();
            }
    }

    auto *screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    ASSERT_TRUE(screen);
    const auto opened = [&](const QString &what, const std::function<void()> &open) {
        open();
        test::spinFor(400ms);
        const std::string at = "main window, the chat's " + what.toStdString();
        const QList<QQuickItem *> layers = popupsIn(main);
        ASSERT_FALSE(layers.isEmpty()) << at << ": nothing opened";
        shoot(main, QStringLiteral("narrow-main-chat-%1").arg(fileSafe(what)));
        expectUncut(layers.last(), at);
        expectNothingCovers(layers.last(), at);
        expectInsideWindow(layers.last(), at);
        QMetaObject::invokeMethod(layers.last()->parent(), "close");
        ASSERT_TRUE(test::runUntil([&] { return popupsIn(main).size() < layers.size(); })) << at << ": still open";
    };
    const auto click = [&](const char *name) {
        return [this, name] {
            QQuickItem *button = test::findShownItem(main->contentItem(), [&](QQuickItem *i) { return i->objectName() == QLatin1String(name); });
            ASSERT_TRUE(button) << name;
            QMetaObject::invokeMethod(button, "clicked");
        };
    };
    opened(QStringLiteral("model picker"), [&] { screen->modelPicker()->setShowingModelPicker(true); });
    opened(QStringLiteral("settings"), [&] { screen->setShowingChatSettings(true); });
    opened(QStringLiteral("More menu"), click("chat-more-button"));
}

}  // namespace
