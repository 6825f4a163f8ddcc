// The share screens loaded offscreen over real screen objects, with pictures in light and dark for
// a person to look at; a hostile pack is drawn as typed characters and fetches nothing.
#include "shareviews/shareentrypoints.h"
#include "shareviews/sharemanagescreen.h"
#include "shareviews/shareopenscreen.h"
#include "shareviews/sharepackimportscreen.h"
#include "shareviews/sharereportsheet.h"

#include "../sharedviews/viewfixture.h"
#include "share/sharecodec.h"
#include "share/sharedocumentwriter.h"
#include "sharepeerfixture.h"

#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SharedViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ShareViewsPlugin)

using namespace pellix;
using namespace pellix::share;
using namespace pellix::shareviews;

namespace {

using namespace pellix::shareviews::peertest;

// The peer and a store, and one screen at a time in an offscreen window.
class ShareShots : public ShareModels {
protected:
    void SetUp() override {
        ShareModels::SetUp();
        auto opened = store::ModelContainer::open(dir.filePath(u"default.store"_qs));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto made = container->makeContext();
        ASSERT_TRUE(made.has_value());
        context = std::move(*made);
        design::PelTheme::provide(&theme);
    }
    // Each screen in a window of its own.
    QQuickItem *show(const QByteArray &qml, QObject *object) {
        screen.reset();
        view = std::make_unique<QQuickView>();
        design::installDesign(*view->engine());
        view->rootContext()->setContextProperty(u"shown"_qs, object);
        screen = std::make_unique<test::InlineScreen>(
            *view, "import QtQuick\nimport Pel\nimport Pellix.ShareViews\n" + qml, QUrl(u"qrc:/shot.qml"_qs));
        EXPECT_TRUE(screen->item()) << screen->errorString().toStdString();
        test::spinFor(std::chrono::milliseconds(100));
        return screen->item();
    }
    QQuickItem *find(const QString &name) const { return test::findItem(view->contentItem(), name); }
    void shoot(const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        for (const char *scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(QString::fromLatin1(scheme));
            test::spinFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(view->grabWindow().save(QDir(folder).filePath(u"%1-%2.png"_qs.arg(name, QLatin1String(scheme)))));
        }
        theme.setColorSchemeSetting(u"light"_qs);
    }
    ShareOpenScreen *opened(const QString &link) {
        ShareScreenServices services;
        services.context = context.get();
        services.supportEmail = u"help@example.test"_qs;
        auto *open = new ShareOpenScreen(here->service, link, services, &owner);
        open->appeared();
        EXPECT_TRUE(test::runUntil([&] { return open->resultCase() != u"none"_qs && open->resultCase() != u"loading"_qs; }));
        return open;
    }

    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    design::PelTheme theme{nullptr, nullptr};
    QObject owner;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<test::InlineScreen> screen;
};

TEST_F(ShareShots, TheManageScreenWithMixedRowsANoticeAndAPendingCreate) {
    const auto mine = create(*here->service, transcript(u"Trip plans"_qs));
    const auto gone = create(*here->service, transcript(u"Old notes"_qs));
    Device other(client(), clock, [this] { return signedInUid; }, dir.path() + u"/other"_qs);
    create(*other.service, transcript(u"Elsewhere"_qs));
    setStatus(mine.record.id, "hidden");
    // Last, as a later create takes the place of a pending one; on connections of its own.
    Device sameDevice(client(true), clock, [this] { return signedInUid; }, dir.path() + u"/here"_qs, here->kv);
    ASSERT_TRUE(peer.control(u"shares/drop-next-create"_qs, text::Json::object()));
    ASSERT_EQ(test::await(sameDevice.service->create(transcript(u"Unconfirmed"_qs), 7)).kind, ShareCreateOutcome::Kind::unconfirmed);

    auto &manage = *new ShareManageScreen(here->service, nullptr, {}, &owner);
    show("ShareManageView { width: 640; height: 1100; screen: shown }", &manage);
    ASSERT_TRUE(test::runUntil([&] { return manage.model().load() == ShareManageModel::Load::loaded; }));
    test::await(manage.model().revoke(gone.record.id));
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(find(u"share.manage.notice"_qs)->isVisible());
    EXPECT_TRUE(find(u"share.manage.pending"_qs)->isVisible());
    EXPECT_TRUE(find(u"share.row."_qs + gone.record.id));
    shoot(u"share-manage"_qs);
}

TEST_F(ShareShots, TheOpenScreenWithACardAndWithAnError) {
    const auto talk = create(*here->service, transcript(u"Trip plans"_qs));
    ShareOpenScreen *card = opened(talk.link);
    show("ShareOpenView { width: 620; height: 720; screen: shown }", card);
    EXPECT_TRUE(find(u"share.open.card"_qs)->isVisible());
    EXPECT_TRUE(find(u"share.open.report"_qs)->isVisible());
    shoot(u"share-open-card"_qs);

    ShareOpenScreen *error = opened(ShareLinks(peertest::host).build(QString(22, u'Z'), talk.record.key));
    show("ShareOpenView { width: 620; height: 560; screen: shown }", error);
    EXPECT_TRUE(find(u"share.open.error"_qs)->isVisible());
    EXPECT_TRUE(find(u"share.open.report"_qs)->isVisible()) << "an expired link may be reported";
    shoot(u"share-open-error"_qs);

    QObject *sheet = error->makeReportSheet(QString(22, u'Z'), &owner);
    show("ShareReportSheetView { width: 520; height: 620; sheet: shown }", sheet);
    EXPECT_TRUE(find(u"share.report.send"_qs)->isVisible());
    shoot(u"share-report"_qs);
}

TEST_F(ShareShots, AHostilePackIsDrawnAsTypedAndFetchesNothing) {
    QTcpServer trap;
    ASSERT_TRUE(trap.listen(QHostAddress::LocalHost, 0));
    const QString img = u"<img src=\"http://127.0.0.1:%1/x\">"_qs.arg(trap.serverPort());
    const QString hostile = u"<b>B</b> *m* "_qs + img + u" \u202Ee"_qs;  // within the 80 bytes of a name
    ShareReviewResult r = packShare();
    SharePack &pack = *r.document.pack;
    pack.name = hostile;
    pack.description = hostile;
    pack.author = hostile;
    pack.agents.clear();
    for (int i = 0; i < 12; ++i) {
        SharePackAgent a = packAgent(hostile + QString::number(i), ShareModelSuggestion{u"anthropic"_qs, u"claude-x"_qs});
        QString prompt;  // exactly the 16,384 bytes a prompt may have
        while (prompt.toUtf8().size() + hostile.toUtf8().size() + 1 <= 16384) prompt += hostile + u"\n"_qs;
        a.systemPrompt = prompt + QString(16384 - prompt.toUtf8().size(), u'a');
        pack.agents.append(a);
    }
    pack.personas[0].name = hostile;
    pack.team = SharePackTeam{hostile, 4};
    r.document.title = u"Hostile"_qs;
    // Sealed here and served by the peer under a real share's id: no writer of this app would send it.
    const auto real = create(*here->service, transcript(u"Cover"_qs));
    const auto sealed = ShareCodec::sealFresh(ShareDocumentWriter::plaintext(r.document), ShareRandom::system());
    ASSERT_TRUE(sealed.has_value());
    const std::string id = real.record.id.toStdString();
    fault({{"route", "GET /v1/shares/" + id}, {"status", 200}, {"count", 8},
           {"body", R"({"id":")" + id + R"(","ciphertext":")" + sealed->blobBase64().toStdString() + R"(","viewCount":1})"}});

    ShareOpenScreen *open = opened(ShareLinks(peertest::host).build(real.record.id, sealed->keyBase64URL()));
    ASSERT_EQ(open->resultCase(), u"pack"_qs) << open->errorText().toStdString();
    auto *packScreen = qobject_cast<SharePackImportScreen *>(open->makePackScreen(&owner));
    ASSERT_TRUE(packScreen);
    show("SharePackImportView { width: 720; height: 1400; screen: shown }", packScreen);
    ASSERT_EQ(packScreen->agents().size(), 12);
    auto *name = find(u"share.pack.name"_qs);
    ASSERT_TRUE(name);
    const QString drawn = name->property("text").toString();
    EXPECT_TRUE(drawn.contains(u"<b>B</b>"_qs)) << drawn.toStdString();
    EXPECT_TRUE(drawn.contains(img));
    EXPECT_FALSE(drawn.contains(QChar(0x202E))) << "the one-line name is cleaned";
    EXPECT_TRUE(find(u"share.pack.team"_qs)->property("text").toString().contains(img));
    EXPECT_TRUE(find(u"share.pack.agent.11"_qs));
    shoot(u"share-pack"_qs);
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(trap.hasPendingConnections()) << "no markup was rendered, so nothing was fetched";
    EXPECT_FALSE(trap.waitForNewConnection(200));
}

TEST_F(ShareShots, TheSettingsPageWaitsForAServiceAndThenListsTheLinks) {
    auto host = std::make_shared<ShareHost>(true, peertest::host);
    auto &entries = *new ShareEntryPoints(host, {}, &owner);
    show("ShareSettingsScreen { width: 640; height: 600; entries: shown }", &entries);
    QQuickItem *unavailable = find(u"share.settings.unavailable"_qs);
    ASSERT_TRUE(unavailable);
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_EQ(unavailable->property("title").toString(), u"Share links are not available in this build"_qs);
    EXPECT_FALSE(find(u"share.manage"_qs));

    host->install(here->service);
    QQuickItem *manage = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (manage = find(u"share.manage"_qs)) != nullptr; }));
    EXPECT_FALSE(find(u"share.settings.unavailable"_qs));
    auto *screen = qobject_cast<ShareManageScreen *>(qvariant_cast<QObject *>(manage->property("screen")));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(test::runUntil([&] { return screen->model().load() == ShareManageModel::Load::loaded; }));
}

// The rows that lead to another screen answer a click anywhere on them, not only on their
// trailing part.
TEST_F(ShareShots, RowsThatLeadOnTakeARealClick) {
    const auto click = [&](const QString &name) {
        QQuickItem *row = find(name);
        ASSERT_TRUE(row && row->isVisible()) << name.toStdString();
        const QPointF at = row->mapToScene(QPointF(row->width() / 3, row->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at.toPoint());
    };
    auto &manage = *new ShareManageScreen(here->service, nullptr, {}, &owner);
    QQuickItem *manageView = show("ShareManageView { width: 640; height: 900; screen: shown }", &manage);
    ASSERT_TRUE(test::runUntil([&] { return manage.model().load() == ShareManageModel::Load::loaded; }));
    QSignalSpy openRequested(manageView, SIGNAL(openRequested()));
    click(u"share.manage.open"_qs);
    EXPECT_EQ(openRequested.count(), 1);

    const auto pack = create(*here->service, packShare());
    ShareOpenScreen *card = opened(pack.link);
    ASSERT_EQ(card->resultCase(), u"pack"_qs);
    QQuickItem *openView = show("ShareOpenView { width: 620; height: 720; screen: shown }", card);
    QSignalSpy packRequested(openView, SIGNAL(packRequested()));
    click(u"share.open.pack"_qs);
    EXPECT_EQ(packRequested.count(), 1);
}

}  // namespace
