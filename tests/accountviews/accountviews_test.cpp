// The account texts and the account screen's decisions for one state and what was typed.
#include "accountviews/pluscontentviewmodel.h"
#include "accountviews/pluscopy.h"
#include "accountviews/plusview.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::account;
using namespace pellix::accountviews;

namespace {

TEST(PlusCopyTexts, FunctionsAndChannels) {
    // A missing address and an empty one differ: the first gives the bare words, the second still
    // takes the "as" form and ends in a space.
    EXPECT_EQ(PlusCopy::signedIn(std::nullopt), u"Signed in"_qs);
    EXPECT_EQ(PlusCopy::signedIn(QString()), u"Signed in as "_qs);
    EXPECT_EQ(PlusCopy::signedIn(u"A@B.test"_qs), u"Signed in as A@B.test"_qs);
    // The address goes into the sentence exactly as given, with its case and outer spaces, which
    // explains the double space before it and the space before the full stop.
    EXPECT_EQ(PlusCopy::emailSent(u" A@b.Test "_qs),
              u"We sent a sign-in link to  A@b.Test . Open it on this device. If it opens in a browser instead, copy the link and paste it below."_qs);
    EXPECT_EQ(PlusCopy::busy.size(), 8);
    // The ellipsis is the single character U+2026. Three full stops would change both the length
    // of 8 and this check.
    EXPECT_TRUE(PlusCopy::busy.endsWith(QChar(0x2026)));
    using A = FeatureAvailability;
    for (PlusChannel channel : {PlusChannel::mac, PlusChannel::iPhone}) {
        // For an available feature neither the channel nor the last argument changes the words, so
        // the four combinations share one expectation.
        for (bool known : {false, true}) {
            EXPECT_EQ(PlusCopy::availability(A::available, channel, known), u"Available"_qs);
            EXPECT_EQ(PlusCopy::featuresHonest(channel, {A::available, A::notInThisVersion}, known),
                      u"Features marked Available work in this version. The others are not part of this version."_qs);
        }
    }
    EXPECT_EQ(PlusCopy::availability(A::notInThisVersion, PlusChannel::mac, true), u"Not in this version of Pellix for Linux yet"_qs);
    EXPECT_EQ(PlusCopy::availability(A::notInThisVersion, PlusChannel::iPhone, true), u"Not in this version of Pellix yet"_qs);
    // The mac channel is the one whose texts name Linux; the iPhone channel leaves the platform
    // out, in the note as in the word beside a feature.
    EXPECT_TRUE(PlusCopy::featuresHonest(PlusChannel::mac, {A::notInThisVersion}, true).contains(u"Pellix for Linux"));
    EXPECT_FALSE(PlusCopy::featuresHonest(PlusChannel::iPhone, {A::notInThisVersion}, true).contains(u"for Linux"));
}

TEST(PlusCopyTexts, EveryFailureHasItsSentence) {
    // The sentences are written out here rather than taken from PlusCopy, so a changed text fails
    // until this table is changed with it. An error added to AccountError needs its own row, since
    // nothing here walks the enum.
    const std::vector<std::pair<AccountError, const char *>> table{
        {AccountError::network, "Could not reach the internet. Check your connection and try again."},
        {AccountError::tooManyRequests, "Too many attempts for now. Wait a while and try again."},
        {AccountError::invalidEmail, "That does not look like an email address."},
        {AccountError::invalidLink, "That is not a valid Pellix sign-in link."},
        {AccountError::expiredLink, "That sign-in link has expired or was already used. Ask for a new one."},
        {AccountError::userDisabled, "This account has been disabled. Contact support."},
        {AccountError::notConfigured, "Accounts are not set up in this build."},
        {AccountError::signInRequired, "Please sign in again."},
        {AccountError::credentialUnavailable, "Sign-in did not return what Pellix needs. Please try again."},
        {AccountError::accountExistsWithOtherMethod,
         "An account with this email already exists with a different sign-in method. Use the method you used first."},
        {AccountError::unknown, "Something went wrong. Please try again."},
    };
    // Only the rate limit's way round depends on what is offered here: Google where the
    // deployment names it, and no sign-in this system does not have.
    for (const auto &[error, text] : table) {
        EXPECT_EQ(PlusCopy::message(error, false), QString::fromUtf8(text));
        // The rate limit is left out of the second comparison because its sentence changes when
        // the flag is true; that variant is checked after the loop.
        if (error != AccountError::tooManyRequests) {
            EXPECT_EQ(PlusCopy::message(error, true), QString::fromUtf8(text));
        }
    }
    EXPECT_EQ(PlusCopy::message(AccountError::tooManyRequests, true),
              u"Too many attempts for now. Wait a while, or continue with Google instead."_qs);
}

// What the view model asked of its surroundings. Counters serve where the number of presses
// matters, vectors where the exact arguments and their order do.
struct Calls {
    int google = 0;
    std::vector<QString> sent;
    std::vector<std::pair<QString, std::optional<QString>>> completed;
    int signOut = 0;
    int deleted = 0;
    std::vector<QUrl> opened;
};

// Builds a view model whose actions write into calls. The lambdas hold a pointer to the fixture,
// so a view model must not outlive the test body that made it.
class Content : public ::testing::Test {
protected:
    // Passing std::nullopt for terms stands for a deployment without a terms page; the privacy
    // page is fixed.
    std::unique_ptr<PlusContentViewModel> make(PlusUiState state, std::optional<QUrl> terms = QUrl(u"https://pellix.test/terms"_qs)) {
        PlusActions a;
        a.signInWithGoogle = [this] { ++calls.google; };
        a.sendEmailLink = [this](const QString &e) { calls.sent.push_back(e); };
        a.completeEmailLink = [this](const QString &l, const std::optional<QString> &t) { calls.completed.emplace_back(l, t); };
        a.signOut = [this] { ++calls.signOut; };
        a.deleteAccount = [this] { ++calls.deleted; };
        // The opener reports success for whatever it is given, so a false from openTerms can only
        // be the view model's own refusal, and opened shows whether the opener was reached.
        PlusLinks links{terms, QUrl(u"https://pellix.test/privacy-policy"_qs), [this](const QUrl &u) {
                            calls.opened.push_back(u);
                            return true;
                        }};
        return std::make_unique<PlusContentViewModel>(std::move(state), std::move(a), std::move(links));
    }
    static PlusUiState signedOut(bool configured = true) {
        PlusUiState s;
        s.configured = configured;
        // Features are derived from absent flags, the state before the server has answered.
        s.features = PlusUiState::featuresOf(std::nullopt);
        return s;
    }
    Calls calls;
};

// Follows one view model through three states: idle, busy, and link sent. The typed text belongs
// to the view model and not to the state, so it has to survive both calls to setState.
TEST_F(Content, TheEmailFormSendsWhatWasTypedAndKeepsItAcrossStates) {
    auto vm = make(signedOut());
    EXPECT_TRUE(vm->emailButtonShown());
    EXPECT_FALSE(vm->emailFormShown());
    vm->sendLink();  // the form is closed: nothing
    vm->openEmailForm();
    EXPECT_TRUE(vm->emailFormShown());
    EXPECT_FALSE(vm->emailButtonShown());
    // Blank means empty after trimming, tabs included; such input must not enable the button.
    for (const char *blank : {"", "   ", " \t "}) {
        vm->setEmail(QString::fromLatin1(blank));
        EXPECT_FALSE(vm->sendEnabled()) << blank;
    }
    vm->setEmail(u"  a@example.test "_qs);
    EXPECT_TRUE(vm->sendEnabled());
    vm->sendLink();
    // One entry proves two things: the press made while the form was closed sent nothing, and the
    // address is passed on untrimmed. Trimming decides whether sending is enabled but does not
    // alter what is sent.
    EXPECT_EQ(calls.sent, std::vector<QString>{u"  a@example.test "_qs});

    PlusUiState busy = signedOut();
    // accountBusy blocks the ways to sign in and shows the busy line, but leaves deletion enabled,
    // which follows deleteBusy instead.
    busy.accountBusy = true;
    vm->setState(busy);
    EXPECT_FALSE(vm->sendEnabled());
    EXPECT_FALSE(vm->googleEnabled());
    EXPECT_TRUE(vm->busyShown());
    EXPECT_TRUE(vm->deleteEnabled());
    // Calling the method directly bypasses the disabled button, so the method has to check for
    // itself; the count stays at 1.
    vm->sendLink();
    EXPECT_EQ(calls.sent.size(), 1u);

    PlusUiState sent = signedOut();
    sent.accountNotice = AccountNotice::emailSent(u"a@example.test"_qs);
    vm->setState(sent);
    // Neither the new state nor the address inside the notice, which has no outer spaces, may
    // overwrite what was typed.
    EXPECT_EQ(vm->email(), u"  a@example.test "_qs);
    EXPECT_TRUE(vm->emailFormShown());
    EXPECT_EQ(vm->noticeId(), u"plus.notice.emailsent"_qs);
    EXPECT_EQ(vm->noticeStatus(), u"success"_qs);
    EXPECT_TRUE(vm->linkBlockShown());
    // The block for pasting the link is shown, but without an address field. That field comes with
    // the needsEmail notice, tested next.
    EXPECT_FALSE(vm->noticeEmailField());
}

TEST_F(Content, ThePastedLinkPassesTheTypedAddressOnlyWhenThereIsOne) {
    PlusUiState needs = signedOut();
    // This notice stands for a link that cannot be completed until the address is known, so it
    // brings both the address field and the link block.
    needs.accountNotice = AccountNotice::of(AccountNotice::Kind::needsEmail);
    auto vm = make(needs);
    EXPECT_TRUE(vm->noticeEmailField());
    EXPECT_TRUE(vm->linkBlockShown());
    EXPECT_EQ(vm->noticeStatus(), u"info"_qs);
    // A link of nothing but white space counts as none: the button is disabled, and the press
    // below it leaves completed empty.
    vm->setLink(u"  \t"_qs);
    EXPECT_FALSE(vm->linkEnabled());
    vm->signInWithLink();
    EXPECT_TRUE(calls.completed.empty());
    vm->setLink(u" https://auth.pellix.test/__/auth/links?link=x "_qs);
    vm->signInWithLink();
    // The same link is sent twice, before and after an address is typed. The first call must carry
    // std::nullopt rather than an empty string, so the receiver can tell that no address was
    // given.
    vm->setEmail(u" b@example.test"_qs);
    vm->signInWithLink();
    ASSERT_EQ(calls.completed.size(), 2u);
    EXPECT_EQ(calls.completed[0].first, u" https://auth.pellix.test/__/auth/links?link=x "_qs);
    EXPECT_EQ(calls.completed[0].second, std::nullopt);
    // Both the link and the address arrive with their outer spaces, as with sendLink.
    EXPECT_EQ(calls.completed[1].second, std::optional<QString>(u" b@example.test"_qs));
}

TEST_F(Content, NoticesMapToTheirLineAndIdentifier) {
    // One notice and what the screen derives from it: the colour status, the identifier and the
    // sentence.
    struct Row {
        AccountNotice notice;
        const char *status;
        const char *id;
        QString text;
    };
    const std::vector<Row> rows{
        {AccountNotice::failed(AccountError::expiredLink), "danger", "plus.notice.error", PlusCopy::message(AccountError::expiredLink, false)},
        {AccountNotice::of(AccountNotice::Kind::accountDeleted), "success", "plus.notice.deleted", PlusCopy::deleteDone},
        {AccountNotice::of(AccountNotice::Kind::needsRecentLogin), "warning", "plus.notice.recentlogin", PlusCopy::deleteNeedsLogin},
        {AccountNotice::of(AccountNotice::Kind::needsAppleConfirmation), "warning", "plus.notice.appleconfirm", PlusCopy::deleteNeedsApple},
    };
    // One view model is reused for the rows, so a status, identifier or text left over from the
    // previous notice would show up as a mismatch.
    auto vm = make(signedOut());
    EXPECT_FALSE(vm->noticeShown());
    for (const Row &row : rows) {
        PlusUiState s = signedOut();
        s.accountNotice = row.notice;
        vm->setState(s);
        EXPECT_TRUE(vm->noticeShown());
        EXPECT_EQ(vm->noticeStatus(), QString::fromLatin1(row.status));
        EXPECT_EQ(vm->noticeId(), QString::fromLatin1(row.id));
        EXPECT_EQ(vm->noticeText(), row.text);
        // None of these four notices asks for a link, so the paste block stays hidden, unlike with
        // emailSent and needsEmail.
        EXPECT_FALSE(vm->linkBlockShown());
    }
}

TEST_F(Content, UnconfiguredBuildsOfferNoSignInButStillOpenTheLinks) {
    auto vm = make(signedOut(false));
    EXPECT_TRUE(vm->notConfigured());
    EXPECT_FALSE(vm->googleEnabled());
    EXPECT_FALSE(vm->emailButtonEnabled());
    // The presses are made although the buttons are disabled: openEmailForm and signInWithGoogle
    // must themselves do nothing in an unconfigured build.
    vm->openEmailForm();
    vm->signInWithGoogle();
    EXPECT_FALSE(vm->emailFormShown());
    EXPECT_EQ(calls.google, 0);
    EXPECT_TRUE(vm->openTerms());
    EXPECT_TRUE(vm->openPrivacy());
    // Terms and privacy each reached the opener once. Reading them does not depend on accounts
    // being set up.
    EXPECT_EQ(calls.opened.size(), 2u);
}

// Google is offered, and its press taken, only where the deployment names it; the e-mail link
// stays offered either way.
TEST_F(Content, GoogleIsOfferedOnlyWhenTheDeploymentNamesIt) {
    for (const bool google : {false, true}) {
        PlusUiState state = signedOut();
        state.googleConfigured = google;
        auto vm = make(state);
        EXPECT_EQ(vm->googleShown(), google);
        EXPECT_TRUE(vm->emailButtonShown());
        EXPECT_TRUE(vm->emailButtonEnabled());
        // Pressed in both passes, even when the button is hidden: the press counts once with
        // Google configured and not at all without it.
        vm->signInWithGoogle();
        EXPECT_EQ(calls.google, google ? 1 : 0);
        // The fixture, and with it calls, is shared by both passes of the loop, so the count must
        // go back to zero.
        calls.google = 0;
        // A rate limit's way round names only what is offered here.
        state.accountNotice = AccountNotice::failed(AccountError::tooManyRequests);
        vm->setState(state);
        EXPECT_EQ(vm->noticeText(), google ? u"Too many attempts for now. Wait a while, or continue with Google instead."_qs
                                           : u"Too many attempts for now. Wait a while and try again."_qs);
        EXPECT_FALSE(vm->noticeText().contains(u"Apple"));
        // Signed in (a deletion refused for now), there is no sign-in to offer.
        state.user = AccountUser{u"u1"_qs, std::nullopt, SignInMethod::emailLink};
        vm->setState(state);
        EXPECT_EQ(vm->noticeText(), u"Too many attempts for now. Wait a while and try again."_qs);
    }
}

TEST_F(Content, OnlyHttpsPagesOpen) {
    // Three wrong schemes and one https address with an empty host: the scheme alone is not enough
    // for a page to open.
    for (const char *page : {"http://pellix.test/terms", "file:///etc/passwd", "javascript:alert(1)", "https:///x"}) {
        auto vm = make(signedOut(), QUrl(QString::fromLatin1(page)));
        EXPECT_FALSE(vm->openTerms()) << page;
    }
    auto none = make(signedOut(), std::nullopt);
    EXPECT_FALSE(none->openTerms());
    // Refusal has to happen before the opener is called; a false result after an attempt to open
    // would fail here.
    EXPECT_TRUE(calls.opened.empty());
}

TEST_F(Content, SignedInShowsTheAddressAndTheDeleteSectionUntilTheUserGoes) {
    PlusUiState s = signedOut();
    // The account has no address, so the text is the bare "Signed in" and not "Signed in as" with
    // nothing after it.
    s.user = AccountUser{u"u1"_qs, std::nullopt, SignInMethod::google};
    auto vm = make(s);
    EXPECT_EQ(vm->signedInText(), u"Signed in"_qs);
    EXPECT_TRUE(vm->deleteShown());
    EXPECT_FALSE(vm->emailButtonShown());
    // Deleting takes two steps: askToDelete just opens the question, cancelDeletion closes it
    // without effect, and confirmDeletion closes it and runs the action once.
    vm->askToDelete();
    EXPECT_TRUE(vm->confirmDelete());
    vm->cancelDeletion();
    EXPECT_FALSE(vm->confirmDelete());
    EXPECT_EQ(calls.deleted, 0);
    vm->askToDelete();
    vm->confirmDeletion();
    EXPECT_FALSE(vm->confirmDelete());
    EXPECT_EQ(calls.deleted, 1);

    // A running deletion disables its own section but does not show the account's busy line.
    // Asking again meanwhile must not reopen the question, or a second deletion could be started.
    s.deleteBusy = true;
    vm->setState(s);
    EXPECT_FALSE(vm->deleteEnabled());
    EXPECT_FALSE(vm->busyShown());
    vm->askToDelete();
    EXPECT_FALSE(vm->confirmDelete());

    // With the user gone the delete section goes too, while the notice about the finished deletion
    // stays visible on the signed-out screen.
    PlusUiState gone = signedOut();
    gone.accountNotice = AccountNotice::of(AccountNotice::Kind::accountDeleted);
    vm->setState(gone);
    EXPECT_FALSE(vm->deleteShown());
    EXPECT_EQ(vm->noticeId(), u"plus.notice.deleted"_qs);
}

TEST_F(Content, FeaturesFollowTheirAvailability) {
    PlusUiState s = signedOut();
    s.features.clear();  // a missing feature counts as not in this version
    auto vm = make(s);
    const QVariantList rows = vm->features();
    // There are five rows even with an empty map: the list comes from the fixed set of features,
    // in its own order with sync first and agents last, and the map just supplies the
    // availability.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].toMap().value(u"id"_qs), u"plus.feature.sync"_qs);
    EXPECT_EQ(rows[4].toMap().value(u"id"_qs), u"plus.feature.agents"_qs);
    for (const QVariant &row : rows) {
        EXPECT_FALSE(row.toMap().value(u"available"_qs).toBool());
        EXPECT_EQ(row.toMap().value(u"word"_qs), u"Not in this version of Pellix for Linux yet"_qs);
    }
    EXPECT_EQ(vm->featuresHonest(), u"None of these features is part of this version of Pellix for Linux yet. Signing in "
                                    u"changes nothing here for now."_qs);
    // One entry is enough to change the note. The state has no flags yet, so serverOff reads as
    // waiting for the server, and the other four count as not in this version.
    s.features.insert(PlusFeature::sharing, FeatureAvailability::serverOff);
    vm->setState(s);
    // A feature switched off at the server is part of this version: the note does not say otherwise.
    EXPECT_EQ(vm->featuresHonest(), u"Those waiting for the server are part of this version. The others are not part of this "
                                    u"version."_qs);
    s.features.insert(PlusFeature::sharing, FeatureAvailability::available);
    vm->setState(s);
    EXPECT_EQ(vm->featuresHonest(), u"Features marked Available work in this version. The others are not part of this version."_qs);
    PlusFlags flags;
    flags.syncEnabled = true;
    // Here the availability comes from the flags by way of featuresOf, while the state's own flags
    // stay unset. An available feature reads the same with or without them.
    s.features = PlusUiState::featuresOf(flags);
    vm->setState(s);
    EXPECT_TRUE(vm->features()[0].toMap().value(u"available"_qs).toBool());
    EXPECT_EQ(vm->features()[0].toMap().value(u"word"_qs), u"Available"_qs);
}

// The words beside the features and the note under them say what is true of the set shown:
// before the flags come, after they come with some switched off (a feature the user had turned
// on among them), with every one on, and with some not in this build.
TEST_F(Content, TheFeatureWordsAndTheNoteAreTrueOfTheSetShown) {
    using A = FeatureAvailability;
    using F = PlusFeature;
    // Four flags stand against five features. workMode has no flag set here, and in the case with
    // the flags off it is the one feature that still reads Available.
    PlusFlags allOn;
    allOn.syncEnabled = allOn.sharesEnabled = allOn.creditsEnabled = allOn.agentsEnabled = true;
    PlusFlags syncOff = allOn;
    syncOff.syncEnabled = false;
    // Both words belong to the availability serverOff. Which one is shown depends on whether flags
    // have arrived: without them the feature is waiting, with them it is switched off.
    const QString waiting = u"Waiting for the server"_qs;
    const QString switchedOff = u"Switched off on the server for now"_qs;
    // A case lists just the words that differ from "Available". An empty features map means the
    // availability is worked out from flags; a filled one replaces that result, which is how a
    // feature missing from the build is set up.
    struct Case {
        const char *name;
        std::optional<PlusFlags> flags;
        QHash<F, A> features;  // empty: what the flags give
        QHash<F, QString> words;  // the others: "Available"
        QString note;
    };
    // The note is put together from the kinds present. In "one not in this build" sync is off,
    // three features are available and agents is absent from the map, so the note has three
    // sentences; agents counts as missing although its flag is on.
    const std::vector<Case> cases{
        {"no flags yet", std::nullopt, {},
         {{F::sync, waiting}, {F::workMode, waiting}, {F::sharing, waiting}, {F::includedAI, waiting}, {F::agents, waiting}},
         u"Those waiting for the server are part of this version."_qs},
        {"every flag on", allOn, {}, {}, u"All of these features work in this version."_qs},
        {"sync switched off at the server", syncOff, {}, {{F::sync, switchedOff}},
         u"Features marked Available work in this version. Those switched off on the server for now are part of it too."_qs},
        {"every flag off", PlusFlags{}, {},
         {{F::sync, switchedOff}, {F::sharing, switchedOff}, {F::includedAI, switchedOff}, {F::agents, switchedOff}},
         u"Features marked Available work in this version. Those switched off on the server for now are part of it too."_qs},
        {"one not in this build", allOn,
         {{F::sync, A::serverOff}, {F::workMode, A::available}, {F::sharing, A::available}, {F::includedAI, A::available}},
         {{F::sync, switchedOff}, {F::agents, u"Not in this version of Pellix for Linux yet"_qs}},
         u"Features marked Available work in this version. Those switched off on the server for now are part of it too. "
         u"The others are not part of this version."_qs},
        {"none switched off, one not in this build", allOn,
         {{F::sync, A::available}, {F::workMode, A::available}, {F::sharing, A::available}, {F::includedAI, A::available}},
         {{F::agents, u"Not in this version of Pellix for Linux yet"_qs}},
         u"Features marked Available work in this version. The others are not part of this version."_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlusUiState s = signedOut();
        s.flags = c.flags;
        // The flags still go into the state when the map is given, because the choice between the
        // two serverOff words depends on them.
        s.features = c.features.isEmpty() ? PlusUiState::featuresOf(c.flags) : c.features;
        auto vm = make(s);
        const QVariantList rows = vm->features();
        // Must hold before the loop, which pairs row i with feature i of allCases; the rows are
        // expected in that same order.
        ASSERT_EQ(rows.size(), PlusFeatures::allCases().size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const F feature = PlusFeatures::allCases()[i];
            const QString word = c.words.value(feature, u"Available"_qs);
            EXPECT_EQ(rows[i].toMap().value(u"word"_qs).toString(), word) << PlusFeatures::rawValue(feature).toStdString();
            // The boolean and the word must agree: a row is marked available exactly when its word
            // is "Available".
            EXPECT_EQ(rows[i].toMap().value(u"available"_qs).toBool(), word == u"Available");
        }
        EXPECT_EQ(vm->featuresHonest(), c.note);
    }
}

// Answers at once with default values and counts the flag requests, so a test can see that showing
// the screen led to one.
struct FlagsAPI final : PlusAPI {
    int flagsCalls = 0;
    QCoro::Task<PlusFlags> getFlags(std::stop_token) override {
        ++flagsCalls;
        co_return PlusFlags{};
    }
    QCoro::Task<PlusAccount> getAccount(std::stop_token) override { co_return PlusAccount{}; }
    QCoro::Task<void> deleteAccount(std::stop_token) override { co_return; }
};

// A runtime whose sign-in sources are the unconfigured ones, so attempts to sign in end in
// notConfigured. The caller keeps its own share of api and can read the counter while the runtime
// uses it.
std::shared_ptr<PlusRuntime> unconfiguredRuntime(std::shared_ptr<FlagsAPI> api) {
    PlusDependencies d;
    d.auth = std::make_shared<UnconfiguredAuthGateway>();
    d.apple = std::make_shared<UnconfiguredAppleSource>();
    d.google = std::make_shared<UnconfiguredGoogleSource>();
    // Hands out the same object and ignores the token provider.
    d.makeAPI = [api](std::shared_ptr<PlusIdTokenProvider>) { return api; };
    d.kv = std::make_shared<MemoryPlusStore>();
    d.clock = std::make_shared<platform::TestClock>();
    return std::make_shared<PlusRuntime>(std::move(d));
}

TEST(PlusSettings, TheRowAndScreenNeedTheSwitchAndAnInstalledRuntime) {
    auto api = std::make_shared<FlagsAPI>();
    PlusHost host(true);
    // Created before the runtime is installed, so the test can watch the row appear: hidden at
    // first, then one changed signal and the row is there.
    PlusSettingsEntries entries(&host, {});
    int changes = 0;
    QObject::connect(&entries, &PlusSettingsEntries::changed, [&changes] { ++changes; });
    EXPECT_FALSE(entries.showsRow());
    EXPECT_EQ(entries.makeScreen(nullptr), nullptr);
    host.installRuntime(unconfiguredRuntime(api));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(entries.showsRow());
    // Made without a parent, so the unique_ptr owns the screen and deletes it.
    std::unique_ptr<QObject> screen(entries.makeScreen(nullptr));
    auto *view = qobject_cast<PlusView *>(screen.get());
    ASSERT_TRUE(view);
    // Each showing refreshes stale flags; the content follows the runtime's state.
    view->appeared();
    // The refresh runs asynchronously, so the event loop has to turn before the count reaches 1.
    ASSERT_TRUE(test::runUntil([&] { return api->flagsCalls == 1; }));
    view->content()->openEmailForm();  // unconfigured: stays closed
    EXPECT_FALSE(view->content()->emailFormShown());
    // Goes straight to the runtime, because the form in the content stays closed in this build.
    // The busy state must be visible at once, before the event loop runs; the failure arrives
    // later as a notice.
    host.runtime()->sendEmailLink(u"a@example.test"_qs);
    EXPECT_TRUE(view->content()->busyShown());
    ASSERT_TRUE(test::runUntil([&] { return view->content()->noticeShown(); }));
    EXPECT_EQ(view->content()->noticeText(), PlusCopy::message(AccountError::notConfigured, false));

    // The opposite half of the rule: a runtime is installed but the switch is off, so there is
    // neither a row nor a screen.
    PlusHost off(false);
    off.installRuntime(unconfiguredRuntime(api));
    PlusSettingsEntries offEntries(&off, {});
    EXPECT_FALSE(offEntries.showsRow());
    EXPECT_EQ(offEntries.makeScreen(nullptr), nullptr);
}

}  // namespace
