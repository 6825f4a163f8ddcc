// The review model against the share service over the reference account server: the first
// review, re-runs on edits (in the background past 300 messages), the choices, the stages of the
// create and the sentence of every failure.
#include "shareviews/sharecopy.h"
#include "shareviews/sharereviewmodel.h"

#include "reviewfixture.h"

using namespace pellix;
using namespace pellix::account;
using namespace pellix::share;
using namespace pellix::shareviews;
using Stage = ShareReviewModel::Stage;
using SK = Stage::Kind;
using Kind = ShareCreateOutcome::Kind;

namespace {

using test::ReviewModel;
using test::transcript;
using test::pack;
using test::secretText;
using test::mailText;

// Covers the time before and after `appear`: the constructor has already reviewed the source, but
// availability is unset until the model appears, and canCreate stays false until then.
TEST_F(ReviewModel, ANewModelReviewsAtOnceAndCreatesOnlyOnceAvailable) {
    auto model = make(transcript(2));
    EXPECT_EQ(model->stage(), Stage::of(SK::review));
    EXPECT_EQ(model->expiryDays(), 7);
    EXPECT_FALSE(model->suggestModels());
    EXPECT_FALSE(model->analyzing());
    EXPECT_FALSE(model->availability());
    EXPECT_FALSE(model->pending());
    EXPECT_EQ(model->choices().title, u"Trip"_qs);
    EXPECT_EQ(model->choices().notes, u"For Ann"_qs);
    EXPECT_TRUE(model->choices().excluded.isEmpty() && model->choices().keep.isEmpty() && model->choices().mask.isEmpty());
    EXPECT_FALSE(model->choices().packName);
    EXPECT_EQ(model->result().document.messages.size(), 2);
    EXPECT_EQ(model->shownByID().value(u"m1"_qs).content, u"Hello"_qs);
    EXPECT_FALSE(model->canCreate());
    appear(*model);
    EXPECT_EQ(model->availability(), ShareAvailability::available);
    EXPECT_TRUE(model->canCreate());
    // packName is preset for packs only; the transcript above has none.
    EXPECT_EQ(make(pack())->choices().packName, u"My agents"_qs);

    // Being signed out blocks the create but not the review: the model is still made, and the
    // sheet shows the banner sentence in place of the button.
    signedIn = false;
    auto signedOut = make(transcript(1));
    appear(*signedOut);
    EXPECT_EQ(signedOut->availability(), ShareAvailability::notSignedIn);
    EXPECT_EQ(signedOut->blockedText(), ShareCopy::bannerSignIn);
    EXPECT_FALSE(signedOut->canCreate());
}

// The limit is inclusive. With 300 messages the setter returns with the new result in place; with
// 301 it returns at once and the old result stays until a background run lands.
TEST_F(ReviewModel, EditsReviewAtOnceUpTo300MessagesAndInTheBackgroundBeyond) {
    auto small = make(transcript(300));
    small->setTitle(u"Other"_qs);
    EXPECT_FALSE(small->analyzing());
    EXPECT_EQ(small->result().document.title, u"Other"_qs);

    auto large = make(transcript(301));
    appear(*large);
    ASSERT_TRUE(large->canCreate());
    // No event loop turn lies between the two edits, so both runs are started before either can
    // deliver its result.
    large->setTitle(u"First"_qs);
    large->setTitle(u"Second"_qs);
    EXPECT_TRUE(large->analyzing());
    EXPECT_FALSE(large->canCreate());
    // Until the run lands, the result still describes the text before the edits, which is why
    // canCreate is false: a create now would send something other than what was typed.
    EXPECT_EQ(large->result().document.title, u"Trip"_qs);
    // The first run may end first; it is dropped, and the flag stays until the second lands.
    std::vector<QString> seen;
    // Records the title at every signal. Looking only at the end would miss a stale result that
    // was shown briefly and then replaced.
    QObject::connect(large.get(), &ShareReviewModel::changed, [&] { seen.push_back(large->result().document.title); });
    ASSERT_TRUE(test::runUntil([&] { return !large->analyzing(); }));
    EXPECT_EQ(large->result().document.title, u"Second"_qs);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), u"First"_qs), 0);
    EXPECT_TRUE(large->canCreate());
}

// Each setter compares before it writes, so a control that writes back its own value costs no
// review. The expiry really changes here, from 7 to 30, but it is no part of the reviewed
// document.
TEST_F(ReviewModel, EqualWritesRunNoReviewAndExpiryNever) {
    auto model = make(transcript(3));
    // Taken after construction, because the first review counts as a run too.
    const int runs = model->analysisCount();
    model->setChoices(model->choices());
    model->setSuggestModels(false);
    model->setExpiryDays(30);
    model->setTitle(u"Trip"_qs);
    model->setIncluded(u"m0"_qs, true);
    model->setRedacted(u"m0"_qs, false);
    EXPECT_EQ(model->analysisCount(), runs);
    EXPECT_EQ(model->expiryDays(), 30);
    // A real change runs exactly one review, done by the next line since the source is small.
    // Three messages less m0 leave two, and m0 is gone from shownByID as well.
    model->setIncluded(u"m0"_qs, false);
    EXPECT_EQ(model->analysisCount(), runs + 1);
    EXPECT_EQ(model->result().document.messages.size(), 2);
    EXPECT_FALSE(model->shownByID().contains(u"m0"_qs));
}

// `keep` and `mask` hold only departures from the default. A secret is masked unless its key is in
// `keep`; a warning is shown unless its key is in `mask`. Putting a finding back to its default
// therefore removes its key instead of adding it to the other set.
TEST_F(ReviewModel, MaskingASecretKeepsItAndAWarningTheOtherWayRound) {
    ShareReviewSource source = transcript(0);
    source.messages = {{u"a"_qs, u"user"_qs, std::nullopt, secretText + u" "_qs + mailText, 0}};
    auto model = make(source);
    ASSERT_EQ(model->result().findings.size(), 2);
    // Copies, not references: every setMasked below runs a review that replaces the result and its
    // findings.
    const ShareFindingState secret = model->result().findings[0];
    const ShareFindingState warn = model->result().findings[1];
    ASSERT_EQ(secret.severity, ShareSeverity::secret);
    ASSERT_EQ(warn.severity, ShareSeverity::warn);
    struct Row {
        ShareFindingState finding;
        bool masked;
        QSet<QString> keep, mask;
    };
    // The rows run in order on one model, and each pair undoes itself: the secret's key enters
    // `keep` and leaves it, then the warning's key enters `mask` and leaves it. Both sets are
    // empty again for the checks by key.
    const std::vector<Row> rows{
        {secret, false, {secret.key}, {}},
        {secret, true, {}, {}},
        {warn, true, {}, {warn.key}},
        {warn, false, {}, {}},
    };
    for (const auto &row : rows) {
        model->setMasked(row.finding, row.masked);
        EXPECT_EQ(model->choices().keep, row.keep);
        EXPECT_EQ(model->choices().mask, row.mask);
    }
    // The caller gives only a key here, so the model has to find the severity itself to choose the
    // right set. A key that no finding has changes nothing, as the last check shows.
    model->setMaskedByKey(warn.key, true);
    EXPECT_TRUE(model->result().findings[1].masked);
    model->setMaskedByKey(u"no such key"_qs, false);
    EXPECT_EQ(model->choices().mask, QSet<QString>{warn.key});
}

// shownAgent takes an index into the source, not a position in the reviewed document. With agent 1
// left out, Cy has moved up to position 1 of the document but is still found under 2, so a row in
// the sheet keeps its index.
TEST_F(ReviewModel, ShownAgentsFollowTheLeftOutOnesAndSuggestionsOnlyWhenAsked) {
    auto model = make(pack());
    EXPECT_TRUE(model->hasModelSuggestions());
    // The suggestion is stripped from the document while the choice is off, yet
    // hasModelSuggestions is true. The option to include suggestions must stay on offer before
    // anyone has turned it on.
    EXPECT_FALSE(model->result().document.pack->agents[1].modelSuggestion);
    model->setIncluded(ShareReviewSource::agentKey(1), false);
    EXPECT_EQ(model->shownAgent(2)->name, u"Cy"_qs);
    EXPECT_EQ(model->shownAgent(0)->name, u"Ada"_qs);
    // A left-out agent and an index outside the list, 3 or -1, give the same empty answer, so
    // callers need no range check of their own.
    EXPECT_FALSE(model->shownAgent(1));
    EXPECT_FALSE(model->shownAgent(3));
    EXPECT_FALSE(model->shownAgent(-1));
    EXPECT_FALSE(model->shownPersona(0));
    model->setIncluded(ShareReviewSource::agentKey(1), true);
    // Taken after agent 1 is back, since putting it back runs a review of its own.
    const int runs = model->analysisCount();
    model->setSuggestModels(true);
    EXPECT_EQ(model->analysisCount(), runs + 1);
    EXPECT_TRUE(model->hasModelSuggestions());
    EXPECT_EQ(model->shownAgent(1)->modelSuggestion, (ShareModelSuggestion{u"openai"_qs, u"gpt-4o"_qs}));
    EXPECT_FALSE(make(transcript(1))->hasModelSuggestions());
}

// A create with an unmasked secret stops at a confirming stage first. The test goes back once and
// confirms once, and the count at the end must be one.
TEST_F(ReviewModel, KeptSecretsAskFirstAndGoingBackSendsNothing) {
    ShareReviewSource source = transcript(0);
    source.messages = {{u"a"_qs, u"user"_qs, std::nullopt, secretText, 0}};
    auto model = make(source);
    appear(*model);
    model->setMasked(model->result().findings[0], false);
    model->createTapped();
    ASSERT_EQ(model->stage().kind, SK::confirming);
    // The stage carries the kind by its code name, and confirmBody turns it into words for the
    // reader.
    EXPECT_EQ(model->stage().kinds, QStringList{u"api_key"_qs});
    EXPECT_EQ(model->confirmBody(), u"This link will contain: api key or private key. Anyone with the link can read it."_qs);
    EXPECT_FALSE(model->canCreate());
    // A second tap while the dialog shows must neither send nor leave the dialog; only confirmKept
    // goes on.
    model->createTapped();
    EXPECT_EQ(model->stage().kind, SK::confirming);
    model->setStage(Stage::of(SK::sending));  // the sheet writes only review
    EXPECT_EQ(model->stage().kind, SK::confirming);
    model->setStage(Stage::of(SK::review));
    EXPECT_EQ(model->stage().kind, SK::review);
    // Lets the event loop run, so that a create started by mistake would have time to show up in
    // the count.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(creates(), 0u);

    model->createTapped();
    ASSERT_EQ(model->stage().kind, SK::confirming);
    model->confirmKept();
    // The stage changes before control returns to the event loop. A quick second tap thus finds
    // canCreate false and cannot start another create.
    EXPECT_EQ(model->stage().kind, SK::sending);
    EXPECT_FALSE(model->canCreate());
    settle(*model);
    ASSERT_EQ(model->stage().kind, SK::created);
    EXPECT_TRUE(model->stage().link.startsWith(u"https://share.example.test/s/"_qs));
    // The share is in the local registry as well as on the server; the list of links needs that
    // record to rebuild the link later.
    EXPECT_TRUE(registry->get(model->stage().recordID).value());
    EXPECT_EQ(creates(), 1u);
}

// A confirmation covers only the kinds the dialog named. confirmKept compares them with the kinds
// kept now, and on a difference it goes back to review instead of sending.
TEST_F(ReviewModel, ASecretKeptWhileTheDialogShowsSendsNothing) {
    ShareReviewSource source = transcript(0);
    source.messages = {{u"a"_qs, u"user"_qs, std::nullopt, secretText, 0}, {u"b"_qs, u"user"_qs, std::nullopt, u"token eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeKKF2QT4fw"_qs, 0}};
    auto model = make(source);
    appear(*model);
    // The second message must be found as well, or there would be nothing more to keep below.
    ASSERT_GE(model->result().findings.size(), 2);
    model->setMasked(model->result().findings[0], false);
    model->createTapped();
    ASSERT_EQ(model->stage().kind, SK::confirming);
    // A copy, because the stage and its kinds are replaced later.
    const QStringList named = model->stage().kinds;
    // While the dialog shows, a change keeps one more secret: the named kinds no longer match.
    auto choices = model->choices();
    // The first secret's key is in the set already; inserting it again has no effect.
    for (const auto &f : model->result().findings)
        if (f.severity == ShareSeverity::secret) choices.keep.insert(f.key);
    model->setChoices(choices);
    // Guards the test itself: if the list of kinds had not changed, confirmKept would be right to
    // send.
    ASSERT_NE(model->result().keptSecretKinds, named);
    model->confirmKept();
    EXPECT_EQ(model->stage().kind, SK::review);
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(creates(), 0u);
}

// stageFor is static and depends on the outcome alone, so the whole table runs without a service
// or a peer.
TEST_F(ReviewModel, EveryOutcomeLeadsToItsStageAndSentence) {
    using F = ShareFailure::Kind;
    auto of = [](Kind k) { return std::optional(ShareCreateOutcome::of(k)); };
    struct Row {
        std::optional<ShareCreateOutcome> outcome;
        SK stage;
        std::optional<F> failure;
        QString text;
    };
    // `blocked` takes its sentence from the availability, so the outcome must carry the reason
    // along.
    ShareCreateOutcome blocked = ShareCreateOutcome::of(Kind::blocked);
    blocked.availability = ShareAvailability::serverOff;
    // Seconds are turned into minutes for the reader: 120 gives "2 minutes". Zero and a missing
    // value both fall back to the sentence that names no time.
    ShareCreateOutcome rate120 = ShareCreateOutcome::of(Kind::rateLimited);
    rate120.retryAfterSeconds = 120;
    ShareCreateOutcome rate0 = rate120;
    rate0.retryAfterSeconds = 0;
    ShareCreateOutcome rateNone = rate120;
    rateNone.retryAfterSeconds.reset();
    // No outcome, `invalid` and `busy` lead back to the form without a sentence; the other
    // outcomes end in `failed`. keyConflict and redactionLeak are separate failures but share one
    // sentence.
    const std::vector<Row> rows{
        {std::nullopt, SK::review, {}, {}},
        {blocked, SK::failed, F::blocked, ShareCopy::bannerServerOff},
        {of(Kind::invalid), SK::review, {}, {}},
        {rate120, SK::failed, F::rateLimited, u"You have created many links. Try again in 2 minutes."_qs},
        {rate0, SK::failed, F::rateLimited, ShareCopy::failRateUnknown},
        {rateNone, SK::failed, F::rateLimited, ShareCopy::failRateUnknown},
        {ShareCreateOutcome::failedWith(500), SK::failed, F::other, ShareCopy::failOther},
        {of(Kind::signInRequired), SK::failed, F::signIn, ShareCopy::failSignIn},
        {of(Kind::limitReached), SK::failed, F::limit, ShareCopy::failLimit},
        {of(Kind::tooLarge), SK::failed, F::tooLarge, ShareCopy::failTooLarge},
        {of(Kind::moduleDisabled), SK::failed, F::moduleOff, ShareCopy::failModuleOff},
        {of(Kind::keyConflict), SK::failed, F::keyConflict, ShareCopy::failInternal},
        {of(Kind::redactionLeak), SK::failed, F::internalError, ShareCopy::failInternal},
        {of(Kind::couldNotSaveAttempt), SK::failed, F::couldNotSave, ShareCopy::failCouldNotSave},
        {of(Kind::unconfirmed), SK::failed, F::unconfirmed, ShareCopy::failUnconfirmed},
        {of(Kind::unexpectedViewerAddress), SK::failed, F::viewerAddress, ShareCopy::failViewer},
        {of(Kind::busy), SK::review, {}, {}},
    };
    for (const auto &row : rows) {
        const Stage stage = ShareReviewModel::stageFor(row.outcome);
        // The number printed is the outcome's kind, or -1 for the row without an outcome, so a
        // failing row can be found in the table.
        EXPECT_EQ(stage.kind, row.stage) << (row.outcome ? int(row.outcome->kind) : -1);
        if (row.failure) {
            EXPECT_EQ(stage.failure.kind, *row.failure);
            EXPECT_EQ(stage.failure.message(), row.text);
        }
    }
    // A blocked failure whose availability was not set has no sentence to show; it gives an empty
    // text instead of a misleading one.
    ShareFailure availableBlock;
    availableBlock.kind = F::blocked;
    EXPECT_EQ(availableBlock.message(), QString());
}

TEST_F(ReviewModel, FailuresFromThePeerKeepTheFormUsable) {
    auto model = make(transcript(1));
    appear(*model);
    // The count of 1 makes the fault answer just the first create, so the second tap reaches the
    // real server code.
    fault({{"route", "POST /v1/shares"}, {"status", 409}, {"count", 1},
           {"body", R"({"error":{"code":"share_limit_reached","message":"m"}})"}});
    model->createTapped();
    settle(*model);
    ASSERT_EQ(model->stage().kind, SK::failed);
    EXPECT_EQ(model->failureText(), ShareCopy::failLimit);
    EXPECT_FALSE(model->failureIsUnconfirmed());
    // A failed stage allows another create directly; the user does not have to return to the
    // review first.
    EXPECT_TRUE(model->canCreate());
    model->createTapped();
    settle(*model);
    EXPECT_EQ(model->stage().kind, SK::created);
}

// Two paths of the pending attempt: resuming when there is none, and forgetting one whose answer
// was lost.
TEST_F(ReviewModel, ResumeWithNothingPendingReturnsAndStartOverForgets) {
    auto model = make(transcript(1));
    appear(*model);
    model->resume();
    // The stage says sending at once, before it is known whether anything is pending. Finding
    // nothing then leads back to review and not to a failure.
    EXPECT_EQ(model->stage().kind, SK::sending);
    settle(*model);
    EXPECT_EQ(model->stage(), Stage::of(SK::review));

    // The peer carries out the create and drops the answer: the attempt stays pending.
    ASSERT_TRUE(peer.control(u"shares/drop-next-create"_qs, text::Json::object()));
    model->createTapped();
    settle(*model);
    ASSERT_EQ(model->stage().kind, SK::failed);
    // A lost answer is kept apart from a refusal: the link may exist on the server, so the attempt
    // is kept for resume or startOver.
    EXPECT_TRUE(model->failureIsUnconfirmed());
    ASSERT_TRUE(model->pending());
    EXPECT_EQ(model->pendingBody(), ShareCopy::pendingBody(u"Trip"_qs));
    // A second model over the same service finds the attempt too, so it belongs to the service and
    // outlives the sheet that started it.
    auto second = make(transcript(1));
    appear(*second);
    EXPECT_EQ(second->pending(), model->pending());
    EXPECT_TRUE(second->showsPending());
    second->startOver();
    // The stage is back at once, but the attempt is forgotten asynchronously, hence the wait. The
    // check on the service after it shows that the attempt is gone there and not only hidden in
    // this model.
    EXPECT_EQ(second->stage(), Stage::of(SK::review));
    ASSERT_TRUE(test::runUntil([&] { return !second->pending(); }));
    EXPECT_FALSE(service->pendingInfo());
}

// The false makes a model with no service. Every action must then return without changing the
// stage, and the short spin would catch a change that arrives on a later turn.
TEST_F(ReviewModel, WithoutAServiceNothingMoves) {
    auto model = make(transcript(1), false);
    appear(*model);
    EXPECT_EQ(model->availability(), ShareAvailability::unavailable);
    EXPECT_EQ(model->blockedText(), ShareCopy::bannerUnavailable);
    model->createTapped();
    model->resume();
    model->startOver();
    model->confirmKept();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(model->stage(), Stage::of(SK::review));
    EXPECT_FALSE(model->pending());
    EXPECT_FALSE(model->canCreate());
}

}  // namespace
