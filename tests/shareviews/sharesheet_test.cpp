// The review sheet through its model's rows, and the sheet's QML loaded offscreen in light and
// dark (shots into PELLIX_SHOTS_DIR when set).
#include "shareviews/sharecopy.h"
#include "shareviews/shareflow.h"
#include "shareviews/sharereviewmodel.h"

#include "account/accountservice.h"
#include "account/plusapiclient.h"
#include "accountviews/plusview.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "guisupport/inlinescreen.h"
#include "reviewfixture.h"

#include <QDir>
#include <QQuickItemGrabResult>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ShareViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_AccountViewsPlugin)

using namespace pellix;
using namespace pellix::share;
using namespace pellix::shareviews;
using namespace std::chrono_literals;
using test::findItem;

namespace {

QVariantMap section(const ShareReviewModel &model, qsizetype i = 0) { return model.contentSections().value(i).toMap(); }
QVariantMap row(const ShareReviewModel &model, qsizetype r, qsizetype s = 0) {
    return section(model, s).value(u"rows"_qs).toList().value(r).toMap();
}
std::unique_ptr<ShareReviewModel> offline(ShareReviewSource source) {
    return std::make_unique<ShareReviewModel>(std::move(source), nullptr, &test::fixedNow);
}

TEST(ShareSheetRows, ShowAllFrom161CharactersOfTheSourceText) {
    const QString combined = u"e\u0301"_qs;  // one character, two code units
    ShareReviewSource source = test::transcript(0);
    source.messages = {{u"a"_qs, u"user"_qs, std::nullopt, QString(160, u'x'), 0},
                       {u"b"_qs, u"user"_qs, std::nullopt, QString(161, u'x'), 0},
                       {u"c"_qs, u"user"_qs, std::nullopt, combined.repeated(160), 0},
                       {u"d"_qs, u"user"_qs, std::nullopt, combined.repeated(161), 0}};
    auto model = offline(source);
    const std::vector<std::pair<qsizetype, bool>> offered{{0, false}, {1, true}, {2, false}, {3, true}};
    for (const auto &[index, shows] : offered) EXPECT_EQ(row(*model, index).value(u"showsExpand"_qs).toBool(), shows) << index;
    EXPECT_EQ(row(*model, 1).value(u"expandLabel"_qs), ShareCopy::expand);
    model->toggleExpanded(u"b"_qs);
    EXPECT_EQ(row(*model, 1).value(u"expandLabel"_qs), ShareCopy::collapse);
    EXPECT_TRUE(row(*model, 1).value(u"expanded"_qs).toBool());
    // Redacted, the long message offers only "Show message"; left out and back, it is as before.
    model->setRedacted(u"b"_qs, true);
    EXPECT_FALSE(row(*model, 1).value(u"showsExpand"_qs).toBool());
    EXPECT_EQ(row(*model, 1).value(u"body"_qs), ShareCopy::redactedNote);
    EXPECT_EQ(row(*model, 1).value(u"redactTitle"_qs), ShareCopy::unredact);
    model->setIncluded(u"b"_qs, false);
    EXPECT_FALSE(row(*model, 1).contains(u"body"_qs));
    EXPECT_FALSE(row(*model, 1).value(u"included"_qs).toBool());
    model->setIncluded(u"b"_qs, true);
    EXPECT_TRUE(row(*model, 1).value(u"redacted"_qs).toBool());
    model->setRedacted(u"b"_qs, false);
    EXPECT_TRUE(row(*model, 1).value(u"expanded"_qs).toBool());
}

TEST(ShareSheetRows, SpeakersAttachmentsFindingsAndRedactLabels) {
    ShareReviewSource source = test::transcript(0);
    source.messages = {{u"a"_qs, u"user"_qs, QString(), test::secretText, 1},
                       {u"b"_qs, u"tool"_qs, std::nullopt, u"plain"_qs, 0},
                       {u"c"_qs, u"assistant"_qs, u"Ada"_qs, u"hi"_qs, 2},
                       {u"d"_qs, u"system"_qs, std::nullopt, u"sys"_qs, 0}};
    auto model = offline(source);
    EXPECT_EQ(row(*model, 0).value(u"speaker"_qs), ShareCopy::speakerUser);
    EXPECT_EQ(row(*model, 1).value(u"speaker"_qs), ShareCopy::speakerAssistant);
    EXPECT_EQ(row(*model, 2).value(u"speaker"_qs), u"Ada"_qs);
    EXPECT_EQ(row(*model, 3).value(u"speaker"_qs), ShareCopy::speakerSystem);
    EXPECT_EQ(row(*model, 0).value(u"attachmentsNote"_qs), u"1 attachment is not shared"_qs);
    EXPECT_EQ(row(*model, 1).value(u"attachmentsNote"_qs), QString());
    EXPECT_EQ(row(*model, 2).value(u"attachmentsNote"_qs), u"2 attachments are not shared"_qs);
    EXPECT_EQ(row(*model, 0).value(u"findingsPill"_qs), u"1 found, 1 masked"_qs);
    EXPECT_EQ(row(*model, 1).value(u"findingsPill"_qs), QString());
    EXPECT_EQ(row(*model, 0).value(u"redactLabel"_qs), u"Redact message: You"_qs);
    EXPECT_EQ(row(*model, 0).value(u"includeLabel"_qs), u"Include You"_qs);
    // The body is the message as it will be shared: the secret masked.
    EXPECT_FALSE(row(*model, 0).value(u"body"_qs).toString().contains(u"AKIAIOSFODNN7EXAMPLE"_qs));

    const QVariantList findings = model->findingRows();
    ASSERT_EQ(findings.size(), 1);
    const QVariantMap f = findings.front().toMap();
    EXPECT_EQ(f.value(u"name"_qs), u"API key or private key"_qs);
    EXPECT_EQ(f.value(u"pill"_qs), ShareCopy::findingMasked);
    EXPECT_EQ(f.value(u"spoken"_qs), u"API key or private key, masked"_qs);
    model->setMaskedByKey(f.value(u"key"_qs).toString(), false);
    const QVariantMap kept = model->findingRows().front().toMap();
    EXPECT_EQ(kept.value(u"pill"_qs), ShareCopy::findingKept);
    EXPECT_EQ(kept.value(u"spoken"_qs), u"API key or private key, will be shared, kept on purpose"_qs);
    EXPECT_EQ(model->findingsSummary(), u"1 found, 0 masked"_qs);
}

TEST(ShareSheetRows, TheMeterAtItsThresholdsAndTheProblemLines) {
    struct Row {
        qsizetype messages;
        QString tone, percent, line;
    };
    const std::vector<Row> rows{
        {1600, u"warning"_qs, u"80 percent"_qs, ShareCopy::meterNear},
        {2000, u"warning"_qs, u"100 percent"_qs, ShareCopy::meterNear},
        {2400, u"danger"_qs, u"100 percent"_qs, ShareCopy::meterOver},
        {10, u"accent"_qs, u"0 percent"_qs, QString()},
    };
    for (const auto &r : rows) {
        auto model = offline(test::transcript(r.messages, u"x"_qs));
        const QVariantMap meter = model->meter();
        EXPECT_EQ(meter.value(u"tone"_qs), r.tone) << r.messages;
        EXPECT_EQ(meter.value(u"percent"_qs), r.percent) << r.messages;
        EXPECT_EQ(meter.value(u"line"_qs), r.line) << r.messages;
        EXPECT_LE(meter.value(u"fraction"_qs).toDouble(), 1.0);
        EXPECT_EQ(meter.value(u"messages"_qs), QString::number(r.messages) + u" of 2000 messages"_qs);
        EXPECT_TRUE(meter.value(u"text"_qs).toString().endsWith(u" of 2.0 MB"_qs));
    }
    auto over = offline(test::transcript(2400, u"x"_qs));
    const QVariantList problems = over->problemLines();
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_EQ(problems.front().toMap().value(u"id"_qs), u"tooManyMessages"_qs);
    EXPECT_EQ(problems.front().toMap().value(u"text"_qs), u"Too many messages. A link holds at most 2,000."_qs);
    auto untitled = offline(test::transcript(1));
    untitled->setTitle(QString());
    EXPECT_EQ(untitled->problemLines().front().toMap().value(u"text"_qs), u"Give the link a title."_qs);
}

TEST(ShareSheetRows, DecisionAndPackSections) {
    ShareReviewSource bare;
    bare.kind = ShareKind::decision;
    bare.defaultTitle = u"Plan"_qs;
    auto empty = offline(bare);
    ASSERT_EQ(empty->contentSections().size(), 1);
    EXPECT_EQ(section(*empty).value(u"header"_qs), ShareCopy::decisionRow);
    EXPECT_FALSE(section(*empty).contains(u"summary"_qs));
    EXPECT_EQ(empty->meter().value(u"messages"_qs), QString());

    ShareReviewSource decided = bare;
    decided.decision = ShareDecision{u"We go."_qs, {u"Book it"_qs}, {}, {}, {}};
    auto model = offline(decided);
    EXPECT_EQ(section(*model).value(u"summary"_qs), u"We go."_qs);
    EXPECT_EQ(section(*model).value(u"lines"_qs).toStringList(), QStringList{u"\u2022 Book it"_qs});

    ShareReviewSource agentsOnly = test::pack();
    for (auto &a : agentsOnly.pack->agents) a.modelSuggestion.reset();
    auto pack = offline(agentsOnly);
    ASSERT_EQ(pack->contentSections().size(), 1);
    EXPECT_EQ(section(*pack).value(u"kind"_qs), u"agents"_qs);
    EXPECT_EQ(row(*pack, 0).value(u"instructions"_qs), u"Prompt A"_qs);
    EXPECT_EQ(offline(test::pack())->contentSections().back().toMap().value(u"kind"_qs), u"suggest"_qs);
    ShareReviewSource noPack;
    noPack.kind = ShareKind::agentPack;
    EXPECT_TRUE(offline(noPack)->contentSections().isEmpty());
}

TEST(ShareSheetRows, TheCreatedBodyWithAndWithoutAnExpiry) {
    EXPECT_EQ(ShareReviewModel::createdBodyFor(std::nullopt),
              u"It stops working on the date you chose. Anyone with this link can read what you shared, so only send it to "
              "people you trust."_qs);
    const QDateTime at = QDateTime(QDate(2031, 5, 6), QTime(14, 30), Qt::LocalTime);
    const QString body = ShareReviewModel::createdBodyFor(at);
    EXPECT_TRUE(body.startsWith(u"It stops working on "_qs + QLocale().toString(at.date(), QLocale::LongFormat)));
    EXPECT_FALSE(body.contains(u"the date you chose"_qs));
}

// The sheet's QML over a model: its sections by stage, and shots of each.
class ShareSheetScreen : public test::ReviewModel {
protected:
    void SetUp() override {
        test::ReviewModel::SetUp();
        theme.setReduceMotionSetting(u"on"_qs);
        design::PelTheme::provide(&theme);
    }
    // A model that outlives the views over it.
    ShareReviewModel &keep(std::unique_ptr<ShareReviewModel> model) { return *models.emplace_back(std::move(model)); }
    QQuickItem *load(ShareReviewModel &model) {
        auto &view = *views.emplace_back(std::make_unique<QQuickView>());
        design::installDesign(*view.engine());
        view.rootContext()->setContextProperty(u"sheetModel"_qs, &model);
        auto &screen = *screens.emplace_back(std::make_unique<test::InlineScreen>(view, QByteArray(R"(
import QtQuick
import Pellix.ShareViews
ShareFlowSheet { width: 640; height: 900; model: sheetModel }
)"), QUrl(u"qrc:/sheet.qml"_qs)));
        EXPECT_TRUE(screen.root) << screen.errorString().toStdString();
        test::runUntil([] { return false; }, 200ms);
        return screen.item();
    }
    static bool shown(QQuickItem *root, const char *name) {
        QQuickItem *item = findItem(root, QString::fromLatin1(name));
        return item && item->isVisible();
    }
    void shots(QQuickItem *item, const QString &prefix) {
        QTemporaryDir temp;
        const QString out = qEnvironmentVariableIsSet("PELLIX_SHOTS_DIR") ? qEnvironmentVariable("PELLIX_SHOTS_DIR") : temp.path();
        QDir().mkpath(out);
        for (const char *scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(QString::fromLatin1(scheme));
            test::runUntil([] { return false; }, 150ms);
            auto grab = views.back()->grabWindow();
            EXPECT_FALSE(grab.isNull());
            EXPECT_TRUE(grab.save(QDir(out).filePath(prefix + u"-"_qs + QString::fromLatin1(scheme) + u".png"_qs)));
        }
        (void)item;
    }
    // An account runtime over the peer, as the account tier installs it.
    std::shared_ptr<account::PlusRuntime> accountRuntime() {
        account::PlusDependencies d;
        d.auth = std::make_shared<account::UnconfiguredAuthGateway>();
        d.apple = std::make_shared<account::UnconfiguredAppleSource>();
        d.google = std::make_shared<account::UnconfiguredGoogleSource>();
        auto api = std::make_shared<account::PlusAPIClient>(account::PlusEndpoint(peer.baseUrl(), false), tokens, transport,
                                                            account::PlusRetryPolicy(1, 0.5, 8, 20), u"mac"_qs,
                                                            account::standardPlusRandom(), async::realSleep());
        d.makeAPI = [api](std::shared_ptr<account::PlusIdTokenProvider>) { return api; };
        d.kv = std::make_shared<account::MemoryPlusStore>();
        d.clock = clock;
        return std::make_shared<account::PlusRuntime>(std::move(d));
    }
    design::PelTheme theme{nullptr, nullptr};
    std::vector<std::unique_ptr<ShareReviewModel>> models;
    std::vector<std::unique_ptr<QQuickView>> views;
    std::vector<std::unique_ptr<test::InlineScreen>> screens;  // before their views go
};

TEST_F(ShareSheetScreen, SectionsFollowTheStageAndTheCreatedViewReplacesTheForm) {
    ShareReviewSource source = test::transcript(0);
    source.messages = {{u"a"_qs, u"user"_qs, std::nullopt, test::secretText + u" "_qs + test::mailText, 0},
                       {u"b"_qs, u"assistant"_qs, std::nullopt, QString(200, u'y'), 1}};
    auto *model = &keep(make(source));
    QQuickItem *root = load(*model);
    ASSERT_TRUE(root);
    ASSERT_TRUE(test::runUntil([&] { return model->availability().has_value(); }));  // the form asked on showing
    test::runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(shown(root, "share.review.blocked"));
    EXPECT_FALSE(shown(root, "share.review.pending"));
    EXPECT_FALSE(shown(root, "share.review.failure"));
    EXPECT_TRUE(shown(root, "share.review.intro"));
    EXPECT_TRUE(shown(root, "share.finding." + model->result().findings[0].key.toUtf8()));
    EXPECT_TRUE(shown(root, "share.message.expand.b"));
    EXPECT_FALSE(shown(root, "share.findings.none"));
    EXPECT_TRUE(findItem(root, u"share.review.create"_qs)->isEnabled());
    shots(root, u"share-review-findings"_qs);

    // Keeping the secret asks first.
    model->setMaskedByKey(model->result().findings[0].key, false);
    model->createTapped();
    ASSERT_EQ(model->stageName(), u"confirming"_qs);
    test::runUntil([] { return false; }, 150ms);
    EXPECT_FALSE(findItem(root, u"share.review.create"_qs)->isEnabled());
    shots(root, u"share-review-confirm"_qs);
    model->confirmKept();
    ASSERT_TRUE(test::runUntil([&] { return model->stageName() == u"created"_qs; }, 60s));
    test::runUntil([] { return false; }, 150ms);
    EXPECT_TRUE(shown(root, "share.created.link"));
    EXPECT_EQ(findItem(root, u"share.created.link"_qs)->property("text").toString(), model->createdLink());
    EXPECT_FALSE(shown(root, "share.review"));
    EXPECT_FALSE(shown(root, "share.created.copied"));
    int copies = 0;
    model->setCopy([&](const QString &link) { copies += link == model->createdLink(); });
    QMetaObject::invokeMethod(findItem(root, u"share.created.copy"_qs), "clicked");
    EXPECT_EQ(copies, 1);
    test::runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(shown(root, "share.created.copied"));
    shots(root, u"share-created"_qs);
}

TEST_F(ShareSheetScreen, PendingFailureAndBlockedSections) {
    ASSERT_TRUE(peer.control(u"shares/drop-next-create"_qs, text::Json::object()));
    auto *model = &keep(make(test::transcript(3)));
    QQuickItem *root = load(*model);
    ASSERT_TRUE(test::runUntil([&] { return model->availability().has_value(); }));
    model->createTapped();
    ASSERT_TRUE(test::runUntil([&] { return model->stageName() == u"failed"_qs; }, 60s));
    test::runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(shown(root, "share.review.failure"));
    EXPECT_TRUE(shown(root, "share.failure.retry"));
    EXPECT_TRUE(shown(root, "share.review.pending"));
    shots(root, u"share-review-failure"_qs);

    auto *pack = &keep(make(test::pack()));
    QQuickItem *packRoot = load(*pack);
    ASSERT_TRUE(test::runUntil([&] { return pack->availability().has_value(); }));
    test::runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(shown(packRoot, "share.review.pending"));
    EXPECT_TRUE(shown(packRoot, "share.pack.include.agent:0"));
    EXPECT_TRUE(shown(packRoot, "share.review.suggestmodels"));
    shots(packRoot, u"share-review-pack-pending"_qs);

    signedIn = false;
    auto *blocked = &keep(make(test::transcript(1)));
    QQuickItem *blockedRoot = load(*blocked);
    ASSERT_TRUE(test::runUntil([&] { return blocked->availability().has_value(); }));
    test::runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(shown(blockedRoot, "share.review.blocked"));
    EXPECT_FALSE(findItem(blockedRoot, u"share.review.create"_qs)->isEnabled());
}

TEST_F(ShareSheetScreen, OpenPellixPlusShowsOnlySignedOutWithARuntimeAndLeadsToTheAccountScreen) {
    account::PlusHost withRuntime(true);
    withRuntime.installRuntime(accountRuntime());
    account::PlusHost withoutRuntime(true);
    accountviews::PlusSettingsEntries installed(&withRuntime, {});
    accountviews::PlusSettingsEntries none(&withoutRuntime, {});
    struct Case {
        const char *name;
        bool signedIn;
        std::optional<bool> sharesFlag;
        bool service;
        accountviews::PlusSettingsEntries *screens;
        ShareAvailability availability;
        bool shows;
    };
    const Case cases[] = {
        {"signed out, runtime", false, true, true, &installed, ShareAvailability::notSignedIn, true},
        {"signed out, no runtime", false, true, true, &none, ShareAvailability::notSignedIn, false},
        {"signed out, no account screens", false, true, true, nullptr, ShareAvailability::notSignedIn, false},
        {"signed in", true, true, true, &installed, ShareAvailability::available, false},
        {"server off", true, false, true, &installed, ShareAvailability::serverOff, false},
        {"no service", false, true, false, &installed, ShareAvailability::unavailable, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signedIn = c.signedIn;
        sharesFlag = c.sharesFlag;
        auto model = make(test::transcript(1), c.service);
        model->setAccountScreens(c.screens);
        EXPECT_FALSE(model->showsOpenPlus()) << "nothing before the availability is known";
        appear(*model);
        EXPECT_EQ(model->availability(), c.availability);
        EXPECT_EQ(model->showsOpenPlus(), c.shows);
        std::unique_ptr<QObject> screen(model->makeAccountScreen(nullptr));
        EXPECT_EQ(qobject_cast<accountviews::PlusView *>(screen.get()) != nullptr, c.shows);
    }

    // A runtime installed while the signed-out sheet shows brings the row.
    signedIn = false;
    sharesFlag = true;
    auto *model = &keep(make(test::transcript(1)));
    model->setAccountScreens(&none);
    QQuickItem *root = load(*model);
    ASSERT_TRUE(root);
    ASSERT_TRUE(test::runUntil([&] { return model->availability().has_value(); }));
    test::runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(shown(root, "share.review.blocked"));
    EXPECT_FALSE(shown(root, "share.review.openplus"));
    withoutRuntime.installRuntime(accountRuntime());
    test::runUntil([] { return false; }, 50ms);
    QQuickItem *row = findItem(root, u"share.review.openplus"_qs);
    ASSERT_TRUE(row && row->isVisible());
    EXPECT_EQ(findItem(row, u"pel-list-row-title"_qs)->property("text").toString(), ShareCopy::openPlus);
    shots(root, u"share-review-signedout"_qs);

    // Pressing it shows the account screen in the sheet; the user signs in and goes back, and
    // the form asks again: the blocked section is gone.
    QMetaObject::invokeMethod(row, "clicked");
    QQuickItem *account = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (account = findItem(root, u"share.account"_qs)) && account->isVisible(); }));
    ASSERT_TRUE(findItem(account, u"plus.screen"_qs));
    QPointer<accountviews::PlusView> accountScreen = qobject_cast<accountviews::PlusView *>(account->property("screen").value<QObject *>());
    EXPECT_TRUE(accountScreen);
    EXPECT_EQ(findItem(root, u"pel-sheet-header-title"_qs)->property("text").toString(), ShareCopy::reviewTitle);
    signedIn = true;
    QMetaObject::invokeMethod(findItem(account, u"share.account.back"_qs), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return model->availability() == ShareAvailability::available; }));
    test::runUntil([] { return false; }, 300ms);
    EXPECT_FALSE(shown(root, "share.account"));
    EXPECT_TRUE(test::runUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !accountScreen;
    }, 3s)) << "the account screen goes with its page";
    EXPECT_FALSE(shown(root, "share.review.blocked"));
    EXPECT_FALSE(shown(root, "share.review.openplus"));
    EXPECT_TRUE(findItem(root, u"share.review.create"_qs)->isEnabled());
}

}  // namespace
