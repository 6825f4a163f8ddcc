// The account tier as the README has a person try it: the reference server started by the
// README's own command line (its flags file), the README's deployment file under the data root,
// a sign-in by e-mail link, and the features the server switched on offered; and a flag the
// server switches later reaching the running root without a restart.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "accountserverpeer.h"
#include "accountviews/pluscontentviewmodel.h"
#include "accountviews/plusview.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "support/testsupport.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "syncsignin.h"
#include "syncviews/syncviewmodel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;
namespace Copy = pellix::syncservice::SyncCopy;

namespace {

const QString address = QStringLiteral("tier@example.test");

QString readText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The README's section on the account tier: the server's command line and the deployment file.
struct TierSteps {
    QStringList serverArguments;  // after run.py
    QString deploymentJson;
};

std::optional<TierSteps> readmeSteps() {
    const QString readme = readText(QStringLiteral(PELLIX_APP_TEST_SOURCE_DIR "/README.md"));
    const qsizetype start = readme.indexOf(QStringLiteral("\n## Trying the account tier\n"));
    if (start < 0) return std::nullopt;
    const qsizetype end = readme.indexOf(QStringLiteral("\n## "), start + 1);
    const QString section = readme.mid(start, end < 0 ? -1 : end - start);
    TierSteps steps;
    const auto command = QRegularExpression(QStringLiteral("^    /usr/bin/python3 tests/peers/accountserver/run\\.py (.*)$"),
                                            QRegularExpression::MultilineOption)
                             .match(section);
    if (!command.hasMatch()) return std::nullopt;
    steps.serverArguments = command.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto block = QRegularExpression(QStringLiteral("write the deployment file:\\n\\n((?:    .*\\n)+)")).match(section);
    if (!block.hasMatch()) return std::nullopt;
    for (const QString &line : block.captured(1).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        steps.deploymentJson += line.mid(4) + QLatin1Char('\n');
    return steps;
}

QString optionValue(const QStringList &arguments, const QString &option) {
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

class AppRootAccountTier : public ::testing::Test {
protected:
    void TearDown() override {
        screenView.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // The README's deployment, its server's address this peer's, written where the README says
    // Pellix reads it under a data root, and loaded as the live environment does.
    std::optional<account::PlusDeployment> readmeDeployment(const TierSteps &steps) {
        const QString dataRoot = qEnvironmentVariable("PELLIX_DATA_ROOT");
        QString json = steps.deploymentJson;
        json.replace(QStringLiteral("http://127.0.0.1:8787"), peer.baseUrl().toString());
        QFile file(QDir(dataRoot).filePath(QStringLiteral("plus-deployment.json")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return std::nullopt;
        file.write(json.toUtf8());
        file.close();
        return app::AppRoot::Environment::loadDeployment({{QStringLiteral("PELLIX_DATA_ROOT"), dataRoot}});
    }
    void launch(account::PlusDeployment deployment, std::optional<std::chrono::milliseconds> flagsLifetime = std::nullopt) {
        auto environment = test::privateEnvironment();
        environment.plusDeployment = std::move(deployment);
        if (flagsLifetime) environment.plusFlagsLifetime = *flagsLifetime;
        root = test::makeRoot(std::move(environment));
    }
    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    syncservice::SyncRuntime *sync() const { return root->syncHost() ? root->syncHost()->runtime() : nullptr; }
    account::FeatureAvailability plusFeature(account::PlusFeature feature) const {
        return runtime()->state().features.value(feature, account::FeatureAvailability::notInThisVersion);
    }
    // The Plus screen's rows, as the settings entry makes it: id -> available.
    QMap<QString, bool> screenFeatures() {
        auto *entries = qobject_cast<accountviews::PlusSettingsEntries *>(root->plusSettingsObject());
        if (!screenView) screenView.reset(qobject_cast<accountviews::PlusView *>(entries->makeScreen(nullptr)));
        QMap<QString, bool> rows;
        if (!screenView) return rows;
        for (const QVariant &row : screenView->content()->features())
            rows.insert(row.toMap().value(QStringLiteral("id")).toString(), row.toMap().value(QStringLiteral("available")).toBool());
        return rows;
    }

    test::AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
    std::unique_ptr<accountviews::PlusView> screenView;
};

}  // namespace

TEST_F(AppRootAccountTier, TheReadmesStepsSignInAndOfferWhatTheServerSwitchedOn) {
    const auto steps = readmeSteps();
    ASSERT_TRUE(steps) << "the README's account tier section lost its command or its deployment file";
    const QString configFile = optionValue(steps->serverArguments, QStringLiteral("--config"));
    ASSERT_FALSE(configFile.isEmpty()) << "the README starts the server without its flags: "
                                       << steps->serverArguments.join(u' ').toStdString();
    const auto config = text::parseJson(readText(QStringLiteral(PELLIX_APP_TEST_SOURCE_DIR "/") + configFile).toUtf8());
    ASSERT_TRUE(config && config->is_object()) << configFile.toStdString();
    ASSERT_TRUE(peer.start(*config)) << peer.errorString().toStdString();

    const auto deployment = readmeDeployment(*steps);
    ASSERT_TRUE(deployment) << "the README's deployment file is refused";
    launch(*deployment);
    ASSERT_NE(runtime(), nullptr);
    ASSERT_NE(sync(), nullptr);
    ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address));
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().user.has_value(); }, test::untilTestTimeout()));

    // Sync is offered, not "switched off on the server".
    EXPECT_TRUE(test::runUntil([&] { return sync()->state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()))
        << "sync availability " << int(sync()->state().availability);
    // Every feature row of the Plus page reads available: the server switched them all on. The
    // page shown is what asks for the runtime's first flags.
    runtime()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().flags.has_value(); }, test::untilTestTimeout()));
    const auto rows = screenFeatures();
    ASSERT_EQ(rows.size(), 5);
    for (auto it = rows.begin(); it != rows.end(); ++it) EXPECT_TRUE(it.value()) << it.key().toStdString();
}

// No screen opens and nothing asks for the flags: the runtime fetches them again by itself once
// they reach their lifetime, so the server's switch shows, both ways, without a restart.
TEST_F(AppRootAccountTier, AFlagSwitchedAtTheServerReachesTheRunningRootWithinTheFlagsLifetime) {
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    const auto lifetime = 400ms;
    launch(peer.deployment(), lifetime);
    ASSERT_NE(sync(), nullptr);
    ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address));
    // The account screen shown once fetches the first flags; nothing asks after that.
    runtime()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().flags.has_value(); }, test::untilTestTimeout()));
    EXPECT_EQ(plusFeature(account::PlusFeature::sync), account::FeatureAvailability::serverOff);
    EXPECT_TRUE(test::runUntil([&] { return sync()->state().availability == syncservice::SyncAvailability::serverOff; }, test::untilTestTimeout()));

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"account", {{"flags", {{"syncEnabled", on}, {"sharesEnabled", on}}}}}}));
        const auto want = on ? account::FeatureAvailability::available : account::FeatureAvailability::serverOff;
        // The bound is many lifetimes, for a loaded machine; the arrival itself needs no call.
        EXPECT_TRUE(test::runUntil([&] { return plusFeature(account::PlusFeature::sync) == want; }, test::untilTestTimeout()));
        EXPECT_EQ(plusFeature(account::PlusFeature::sharing), want);
        EXPECT_TRUE(test::runUntil(
            [&] {
                return sync()->state().availability ==
                       (on ? syncservice::SyncAvailability::available : syncservice::SyncAvailability::serverOff);
            },
            test::untilTestTimeout()));
    }
}

// Sync on, then switched off at the server: from the first refused cycle on, the Settings row
// and the pane say it is switched off there (never a fault that will pass, nor "Up to date"),
// the turn-on banner is gone; after a restart, which hears of the switch from the flags alone,
// the row says the same, and the Plus page does not call Sync "not part of this version".
TEST_F(AppRootAccountTier, SyncSwitchedOffAtTheServerSaysSoEverywhere) {
    QString uid, token;
    ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token, {{"syncEnabled", true}, {"sharesEnabled", true}}));
    auto environment = test::privateEnvironment();
    environment.plusDeployment = peer.deployment();
    // Longer than the test: the refused cycle comes before the flags are fetched again.
    environment.plusFlagsLifetime = 1h;
    const auto keychain = environment.keychain;
    root = test::makeRoot(environment);
    ASSERT_NE(sync(), nullptr);
    ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
    runtime()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().flags.has_value(); }, test::untilTestTimeout()));
    ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*sync()));
    ASSERT_TRUE(test::syncNow(*sync()));
    EXPECT_EQ(syncviews::rowSubtitle(sync()->state()), Copy::statusIdle);
    EXPECT_EQ(sync()->banner(), std::optional<QString>(Copy::enabledMsg));

    QStringList rows;
    // States that said the server switched sync off while still saying sync is off here.
    int halves = 0;
    auto watch = [&] {
        return QObject::connect(sync(), &syncservice::SyncRuntime::stateChanged, sync(), [&] {
            const auto &state = sync()->state();
            const QString row = syncviews::rowSubtitle(state);
            if (rows.isEmpty() || rows.back() != row) rows << row;
            if (state.availability == syncservice::SyncAvailability::serverOff && !state.enabled) ++halves;
        });
    };
    watch();
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"account", {{"flags", {{"syncEnabled", false}, {"sharesEnabled", true}}}}}}));
    // "Sync now" before this device has heard of the switch: the server refuses the cycle.
    sync()->syncNow();
    // Until the refused cycle has said something of its own (a change before it may still say
    // "Up to date").
    ASSERT_TRUE(test::runUntil([&] { return rows.contains(Copy::statusServerOff) || rows.contains(Copy::statusRetry); }, test::untilTestTimeout()))
        << rows.join(u" | ").toStdString();
    EXPECT_FALSE(rows.contains(Copy::statusRetry)) << rows.join(u" | ").toStdString();
    EXPECT_EQ(rows.back(), Copy::statusServerOff) << rows.join(u" | ").toStdString();
    EXPECT_EQ(sync()->banner(), std::nullopt);
    test::spinFor(300ms);
    EXPECT_EQ(rows.back(), Copy::statusServerOff) << rows.join(u" | ").toStdString();

    // A start after the switch, as another device of the account meets it.
    root.reset();
    screenView.reset();
    rows.clear();
    environment.keychain = keychain;
    root = test::makeRoot(environment);
    ASSERT_NE(sync(), nullptr);
    watch();
    runtime()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return plusFeature(account::PlusFeature::sync) == account::FeatureAvailability::serverOff; }, test::untilTestTimeout()));
    // What the row shows, once it says so; the state said it as one, never half of it.
    ASSERT_TRUE(test::runUntil([&] { return syncviews::rowSubtitle(sync()->state()) == Copy::statusServerOff; }, test::untilTestTimeout()))
        << rows.join(u" | ").toStdString();
    EXPECT_EQ(sync()->state().availability, syncservice::SyncAvailability::serverOff);
    EXPECT_TRUE(sync()->state().enabled);
    EXPECT_EQ(halves, 0) << rows.join(u" | ").toStdString();
    test::spinFor(300ms);
    EXPECT_EQ(syncviews::rowSubtitle(sync()->state()), Copy::statusServerOff);
    screenFeatures();
    ASSERT_TRUE(screenView);
    EXPECT_FALSE(screenView->content()->featuresHonest().contains(u"The others are not part of this version"))
        << screenView->content()->featuresHonest().toStdString();
    EXPECT_TRUE(screenView->content()->featuresHonest().contains(u"switched off on the server for now"));
}
