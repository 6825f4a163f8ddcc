/*
 * Turns the included provider's problems, consent notice and usage state into plain values for a
 * card, a notice and a meter. Each of() function makes the choices, such as which identifier, tint
 * or button applies, and the matching toMap() flattens the result under string keys and adds the
 * fixed labels. Dates become text through the IncludedAIDates the caller passes, so zone and
 * language are settled in one place. usedUpProblem() links the state to the card: the problem it
 * returns can go straight into IncludedAICardContent::of().
 */
#include "includedaiviews/includedaicontent.h"

#include "includedai/includedaicopy.h"
#include "includedai/includedaiservice.h"

namespace pellix::includedaiviews {

namespace Copy = includedai::IncludedAICopy;
using includedai::AIUsage;
using includedai::UsageLoad;

QString IncludedAIDates::reset(const QDateTime &date) const {
    return includedai::IncludedAIService::formatReset(date, zone, locale);
}

// Keeps a missing date missing, so the caller's wording can leave it out instead of showing a
// made-up one.
std::optional<QString> IncludedAIDates::reset(const std::optional<QDateTime> &date) const {
    if (!date) return std::nullopt;
    return reset(*date);
}

IncludedAICardContent IncludedAICardContent::of(const IncludedAIProblem &problem, const IncludedAIActions &actions,
                                                bool dismiss, const IncludedAIDates &dates) {
    IncludedAICardContent out;
    // True for the monthly allowance and for Apple's quota alike, so both get the gauge symbol and
    // the "used" identifier.
    const bool used = problem.isAllowanceUsed();
    out.identifier = used ? QStringLiteral("included.card.used") : QStringLiteral("included.card");
    out.symbol = used ? QStringLiteral("gauge.with.dots.needle.100percent") : QStringLiteral("exclamationmark.triangle.fill");
    out.title = Copy::cardTitle(problem);
    // Only the used-up problems carry a date; an undated one passes nothing, just as the other
    // problems do.
    out.body = Copy::cardBody(problem, used ? dates.reset(problem.date()) : std::nullopt);
    out.offersOtherWays = Copy::offersOtherWays(problem);
    // A button needs both a problem that other ways can help with and an action its owner
    // supplied. With ownKey set and localModel empty, only the first shows, while offersOtherWays
    // stays true.
    out.ownKey = out.offersOtherWays && bool(actions.ownKey);
    out.localModel = out.offersOtherWays && bool(actions.localModel);
    // The review button depends on the problem alone and not on offersOtherWays, since agreeing to
    // the notice is what resolves it.
    out.review = problem == IncludedAIProblem::consentNeeded && bool(actions.reviewNotice);
    out.dismiss = dismiss;
    return out;
}

// The keys are a contract with whatever reads the map. The button texts are present even when
// their flags are false, so visibility must come from the flags.
QVariantMap IncludedAICardContent::toMap() const {
    return {{QStringLiteral("identifier"), identifier}, {QStringLiteral("symbol"), symbol},
            {QStringLiteral("title"), title},           {QStringLiteral("body"), body},
            {QStringLiteral("offersOtherWays"), offersOtherWays}, {QStringLiteral("ownKey"), ownKey},
            {QStringLiteral("localModel"), localModel}, {QStringLiteral("review"), review},
            {QStringLiteral("dismiss"), dismiss},
            {QStringLiteral("ownKeyText"), Copy::actionOwnKey},
            {QStringLiteral("localModelText"), Copy::actionLocalModel},
            {QStringLiteral("reviewText"), Copy::actionReviewNotice},
            {QStringLiteral("dismissText"), Copy::dismiss}};
}

IncludedAIConsentContent IncludedAIConsentContent::of(IncludedAIEngine engine,
                                                      const std::optional<IncludedAIProcessor> &processor) {
    IncludedAIConsentContent out;
    out.hasProcessor = processor.has_value();
    // Leaves the texts and the version empty, and must come before processor is dereferenced
    // below.
    if (!processor) return out;
    out.sentence = Copy::consentSentence(engine, processor);
    out.sent = Copy::consentWhatIsSent(engine);
    out.kept = Copy::consentWhatIsKept(engine, processor);
    // Taken from the same processor as the sentences above, so the version handed to
    // grantConsent() can name exactly the notice that was on screen.
    out.version = processor->consentVersion();
    return out;
}

// The needsProcessor text is included even when a processor is there; hasProcessor tells the two
// situations apart.
QVariantMap IncludedAIConsentContent::toMap() const {
    return {{QStringLiteral("hasProcessor"), hasProcessor}, {QStringLiteral("sentence"), sentence},
            {QStringLiteral("sent"), sent},                 {QStringLiteral("kept"), kept},
            {QStringLiteral("version"), version},
            {QStringLiteral("title"), Copy::consentTitle},
            {QStringLiteral("textOnly"), Copy::consentTextOnly},
            {QStringLiteral("changeNote"), Copy::consentChangeNote},
            {QStringLiteral("needsProcessor"), Copy::consentNeedsProcessor},
            {QStringLiteral("privacyLink"), Copy::consentPrivacyLink},
            {QStringLiteral("agree"), Copy::consentAgree},
            {QStringLiteral("decline"), Copy::consentDecline}};
}

// Ends in one of three kinds. A hidden state or one without an engine stays at none, Apple's
// engine gets a quota line at most, and any other engine gets the allowance meter with its
// figures, a warning or a busy mark.
IncludedAIMeterContent IncludedAIMeterContent::of(const IncludedAIState &state, const IncludedAIDates &dates) {
    IncludedAIMeterContent out;
    const auto engine = state.engine();
    if (!state.visible() || !engine) return out;
    if (*engine == IncludedAIEngine::privateCloudCompute) {
        out.kind = Kind::apple;
        // A reached limit is tested first, so it wins when the approaching flag is set too. With
        // neither flag, or no quota known, there is no line.
        if (state.pccQuota && state.pccQuota->limitReached) {
            out.appleLineId = QStringLiteral("included.meter.applelimit");
            out.appleLine = Copy::meterAppleReached(dates.reset(state.allowanceResetsAt()));
        } else if (state.pccQuota && state.pccQuota->approachingLimit) {
            out.appleLineId = QStringLiteral("included.meter.appleclose");
            out.appleLine = Copy::meterAppleApproaching;
        }
        // The label is built after the quota line is chosen, so a screen reader hears the line
        // when there is one.
        out.accessibleLabel = Copy::meterTitle + QStringLiteral(". ") + Copy::meterNoneForApple;
        if (out.appleLineId) out.accessibleLabel += u' ' + out.appleLine;
        return out;
    }
    out.kind = Kind::allowance;
    out.accessibleLabel = Copy::meterTitle;
    // The load state matters only while no usage is held: figures already there are still shown
    // when a later load failed or the device is offline.
    if (!state.usage) {
        switch (state.usageLoad) {
        case UsageLoad::offline: out.warning = Copy::meterOffline; break;
        case UsageLoad::failed: out.warning = Copy::meterFailed; break;
        case UsageLoad::idle:
        // Idle counts as busy too, so a meter whose load has not begun shows as loading rather
        // than blank.
        case UsageLoad::loading: out.busy = true; break;
        }
        return out;
    }
    const AIUsage &usage = *state.usage;
    out.hasUsage = true;
    // The bar alone sizes by the double; every figure people read is the integer percentage.
    out.fraction = usage.usedFraction();
    // Exhausted is tested first because nothing left would also pass as low. Exactly lowPercent
    // remaining falls to "warning", which matches the "<=" of the low pill below; change the two
    // comparisons together.
    out.tint = usage.isExhausted() ? QStringLiteral("danger")
               : usage.remainingPercent() > AIUsage::lowPercent ? QStringLiteral("accent")
                                                                 : QStringLiteral("warning");
    out.percent = Copy::meterUsed(usage.usedPercent()) + QStringLiteral(", ") + Copy::meterLeft(usage.remainingPercent());
    // Formatted once, so the visible line and the spoken summary name the same date.
    const QString resets = dates.reset(usage.resetsAt);
    out.resets = Copy::meterResets(resets);
    out.replies = Copy::meterReplies(usage.requests);
    if (usage.isExhausted()) {
        out.pillId = QStringLiteral("included.meter.used");
        out.pillStatus = QStringLiteral("danger");
        out.pillText = Copy::meterUsedUp;
    } else if (usage.remainingPercent() <= AIUsage::lowPercent) {
        out.pillId = QStringLiteral("included.meter.low");
        out.pillStatus = QStringLiteral("warning");
        out.pillText = Copy::meterLow(usage.remainingPercent());
    }
    out.accessibleLabel = Copy::meterTitle + QStringLiteral(". ") + Copy::meterSummary(usage, resets);
    return out;
}

// An absent warning, pill id or Apple line id becomes an invalid QVariant, which a reader can tell
// from an empty string.
QVariantMap IncludedAIMeterContent::toMap() const {
    // Indexed by the numeric value of Kind, so the names must keep the enum's order: apple is 2
    // and picks "apple". A new kind needs its name at the same position, or the index runs past
    // the end.
    const char *kinds[] = {"none", "allowance", "apple"};
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[int(kind)])},
            {QStringLiteral("busy"), busy},
            {QStringLiteral("warning"), warning ? QVariant(*warning) : QVariant()},
            {QStringLiteral("hasUsage"), hasUsage},
            {QStringLiteral("fraction"), fraction},
            {QStringLiteral("tint"), tint},
            {QStringLiteral("percent"), percent},
            {QStringLiteral("resets"), resets},
            {QStringLiteral("replies"), replies},
            {QStringLiteral("pillId"), pillId ? QVariant(*pillId) : QVariant()},
            {QStringLiteral("pillStatus"), pillStatus},
            {QStringLiteral("pillText"), pillText},
            {QStringLiteral("appleLineId"), appleLineId ? QVariant(*appleLineId) : QVariant()},
            {QStringLiteral("appleLine"), appleLine},
            {QStringLiteral("accessibleLabel"), accessibleLabel},
            {QStringLiteral("title"), Copy::meterTitle},
            {QStringLiteral("loading"), Copy::meterLoading},
            {QStringLiteral("noneForApple"), Copy::meterNoneForApple}};
}

// Returns nothing while allowance is left. Apple's engine takes its date from the quota, and
// without a quota the problem is undated; any other engine, or none, gives allowanceUsed with the
// state's own reset date.
std::optional<IncludedAIProblem> usedUpProblem(const IncludedAIState &state) {
    if (!state.allowanceUsed()) return std::nullopt;
    if (state.engine() == IncludedAIEngine::privateCloudCompute)
        return IncludedAIProblem::pccQuotaReached(state.pccQuota ? state.pccQuota->resetDate : std::nullopt);
    return IncludedAIProblem::allowanceUsed(state.allowanceResetsAt());
}

}  // namespace pellix::includedaiviews
