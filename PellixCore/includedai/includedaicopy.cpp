/*
 * Builds the English texts shown for the included AI: picker name, chat indicator, settings row,
 * consent notice, usage meter and problem cards. Each function picks fixed sentences by state,
 * engine or problem kind and inserts percentages, names or dates the caller supplies. Some build
 * on others: the settings row is cut out of the chat indicator's line, and the meter summary and
 * card bodies are put together from the smaller pieces. None of them changes the state it is
 * given.
 */
#include "includedai/includedaicopy.h"

namespace pellix::includedai {

namespace {
using Kind = IncludedAIProblem::Kind;
// Plain digits without group separators, whatever the user's locale: 1234 gives "1234".
QString n(qint64 value) { return QString::number(value); }
}  // namespace

// The percentage needs the hosted engine to be available, known usage and some allowance left. A
// used allowance is shown whatever the availability, and everything else gets the bare name.
QString IncludedAICopy::pickerName(const IncludedAIState &state) {
    if (state.availability == IncludedAIAvailability::available(IncludedAIEngine::creditsProxy) && state.usage &&
        !state.allowanceUsed())
        return pickerNameText + QStringLiteral(" (") + n(state.usage->remainingPercent()) + QStringLiteral("% left)");
    if (state.allowanceUsed()) return pickerNameText + QStringLiteral(" (allowance used)");
    return pickerNameText;
}

// The unnamed second parameter has no effect on the text. A hidden state, or one without an
// engine, gives the bare picker name. settingsRowSubtitle() parses this result, so the wording
// before each colon is relied on there.
QString IncludedAICopy::chatIndicator(const IncludedAIState &state, const std::optional<QString> &) {
    const auto engine = state.engine();
    if (!state.visible() || !engine) return pickerNameText;
    if (*engine == IncludedAIEngine::creditsProxy) {
        if (!state.usage) return pickerNameText;
        if (state.allowanceUsed()) return QStringLiteral("Pellix Included: Allowance used");
        const int left = state.usage->remainingPercent();
        QString out = QStringLiteral("Pellix Included: ") + n(left) + QStringLiteral("% left");
        // The bound is inclusive: with lowPercent at 10, 10 gives "10% left, running low" and 11
        // gives "11% left". The first test keeps the warning off a balance that is already at zero
        // or below.
        if (state.usage->remainingMicroUsd > 0 && left <= AIUsage::lowPercent) out += QStringLiteral(", running low");
        return out;
    }
    // An unknown quota reads like an untroubled one. A reached limit is tested before an
    // approaching one, so it wins when both flags are set.
    if (!state.pccQuota) return QStringLiteral("Pellix Included with Apple");
    if (state.pccQuota->limitReached) return QStringLiteral("Pellix Included: Apple's limit reached");
    if (state.pccQuota->approachingLimit) return QStringLiteral("Pellix Included with Apple: close to Apple's limit");
    return QStringLiteral("Pellix Included with Apple");
}

// Shortens the indicator for a row that already carries the title. If title is "Pellix Included",
// "Pellix Included with Apple: close to Apple's limit" becomes "Close to Apple's limit", while
// "Pellix Included with Apple" has no colon, matches neither prefix and falls back to
// settingsSubtitle.
QString IncludedAICopy::settingsRowSubtitle(const IncludedAIState &state) {
    const QString line = chatIndicator(state);
    for (const QString &named : {title + QStringLiteral(": "), title + QStringLiteral(" with Apple: ")}) {
        // Skipping a line that is nothing but the prefix also guarantees that rest has a first
        // character to capitalise.
        if (!line.startsWith(named) || line.size() == named.size()) continue;
        QString rest = line.mid(named.size());
        rest[0] = rest[0].toUpper();
        return rest;
    }
    return settingsSubtitle;
}

// Nothing is returned when there is nothing to explain, which covers buildOff as well as
// available. pccReason matters for notAvailable alone.
std::optional<QString> IncludedAICopy::unavailable(const IncludedAIAvailability &availability,
                                                   const std::optional<PCCUnavailableReason> &pccReason) {
    using A = IncludedAIAvailability::Kind;
    switch (availability.kind()) {
    case A::available:
    case A::buildOff: return std::nullopt;
    case A::signedOut: return QStringLiteral("Sign in to Pellix Plus to use Pellix Included.");
    case A::flagsUnknown:
        return QStringLiteral("Pellix could not check whether Pellix Included is switched on. Connect to the internet and "
                              "open this screen again.");
    case A::notAvailable:
        // An empty optional never equals a value, so an unknown reason gets the general sentence
        // below.
        if (pccReason == PCCUnavailableReason::deviceNotEligible)
            return QStringLiteral("Pellix Included is switched off on the server for now, and Apple's Private Cloud "
                                  "Compute is not available on this device. Use your own key or a local model.");
        return QStringLiteral("Pellix Included is switched off for now. Use your own key or a local model.");
    }
    return std::nullopt;
}

QString IncludedAICopy::engineTitle(IncludedAIEngine engine) {
    return engine == IncludedAIEngine::creditsProxy ? QStringLiteral("Answered through Pellix's server")
                                                    : QStringLiteral("Answered by Apple Private Cloud Compute");
}

QString IncludedAICopy::engineDetail(IncludedAIEngine engine, const std::optional<IncludedAIProcessor> &processor) {
    if (engine == IncludedAIEngine::privateCloudCompute)
        return QStringLiteral("Your messages go straight from this device to Apple's Private Cloud Compute. Pellix's "
                              "servers do not receive them and Pellix keeps no copy. Pellix sets no allowance on this: "
                              "Apple has its own usage limit, and Pellix tells you when it is reached.");
    // Until the processor is known, a neutral phrase stands in for its name, so the sentence is
    // complete either way.
    return QStringLiteral("Your messages go to Pellix's server, which passes them to ") +
           (processor ? processor->name : QStringLiteral("the company that writes the replies")) +
           QStringLiteral(". The server does not store your messages or the replies; it keeps only usage counts to "
                          "apply your monthly allowance.");
}

QString IncludedAICopy::consentSentence(IncludedAIEngine engine, const std::optional<IncludedAIProcessor> &processor) {
    if (engine == IncludedAIEngine::privateCloudCompute)
        return QStringLiteral("To write a reply, Pellix Included sends the text of this conversation to Apple's Private "
                              "Cloud Compute, the servers behind Apple Intelligence. Apple's own privacy terms apply to "
                              "it.");
    return QStringLiteral("To write a reply, Pellix Included sends the text of this conversation to ") +
           (processor ? processor->name : QStringLiteral("the company named by Pellix's server")) +
           QStringLiteral(". Its privacy terms apply to it.");
}

// Both engines share the opening; what follows differs because the hosted path also sends the
// account sign-in.
QString IncludedAICopy::consentWhatIsSent(IncludedAIEngine engine) {
    const QString opening = QStringLiteral(
        "Only the conversation text is sent: no files, photos, contacts or location, and no other chats.");
    if (engine == IncludedAIEngine::privateCloudCompute)
        return opening + QStringLiteral(" It goes straight from this device to Apple. Pellix's servers are not involved "
                                        "and Pellix keeps nothing.");
    return opening + QStringLiteral(" Your account sign-in goes with it to Pellix's server, which needs it to apply your "
                                    "allowance.");
}

QString IncludedAICopy::consentWhatIsKept(IncludedAIEngine engine, const std::optional<IncludedAIProcessor> &processor) {
    if (engine == IncludedAIEngine::privateCloudCompute)
        return QStringLiteral("Pellix uses no allowance for this. Apple limits how much each person can use, and Pellix "
                              "shows a message when you reach it.");
    QString out = QStringLiteral("Pellix's server does not store your messages or the replies. It keeps only usage "
                                 "counts for 90 days (token counts, the model and the cost) to apply your monthly "
                                 "allowance and to stop abuse.");
    // The processor's own statement, as the server gives it: said as the processor's, and ended
    // with one stop.
    const QString retention = processor && processor->retention ? processor->retention->trimmed() : QString();
    // Reached with no processor, with no statement from it, or with one that is only white space;
    // the text then speaks for Pellix's server alone. It also makes the back() below valid, which
    // needs a non-empty string.
    if (retention.isEmpty()) return out;
    out += u' ' + processor->name + QStringLiteral(", which writes the replies, states its own retention: ") + retention;
    const QChar last = retention.back();
    // "30 days" becomes "30 days.", while a statement ending in a full stop, exclamation or
    // question mark is left as it is. Trimming beforehand keeps a trailing space from hiding that
    // mark.
    if (last != u'.' && last != u'!' && last != u'?') out += u'.';
    return out;
}

QString IncludedAICopy::meterUsed(qint64 percent) { return n(percent) + QStringLiteral("% used"); }
QString IncludedAICopy::meterLeft(qint64 percent) { return n(percent) + QStringLiteral("% left"); }
QString IncludedAICopy::meterLow(qint64 percent) { return QStringLiteral("Running low: ") + meterLeft(percent); }
QString IncludedAICopy::meterReplies(qint64 count) { return QStringLiteral("Replies this month: ") + n(count); }
QString IncludedAICopy::meterResets(const QString &date) { return QStringLiteral("Resets on ") + date; }

// The exhausted case comes first, so no percentages are shown at zero or below. With 95 used, 5
// left and resets "Monday" the result is "95% used, 5% left. Resets on Monday. Running low: 5%
// left".
QString IncludedAICopy::meterSummary(const AIUsage &usage, const QString &resets) {
    if (usage.remainingMicroUsd <= 0) return QStringLiteral("Allowance used. ") + meterResets(resets);
    const int left = usage.remainingPercent();
    QString out = meterUsed(usage.usedPercent()) + QStringLiteral(", ") + meterLeft(left) + QStringLiteral(". ") +
                  meterResets(resets);
    if (left <= AIUsage::lowPercent) out += QStringLiteral(". ") + meterLow(left);
    return out;
}

QString IncludedAICopy::meterAppleReached(const std::optional<QString> &resets) {
    if (resets) return QStringLiteral("Apple's usage limit is reached. It resets on ") + *resets + u'.';
    return QStringLiteral("Apple's usage limit is reached. Try again later.");
}

// resets is inserted as given, so the caller formats the date. Without one the advice stays the
// same and only the date sentence is dropped.
QString IncludedAICopy::usedBody(IncludedAIEngine engine, const std::optional<QString> &resets) {
    const QString opening = engine == IncludedAIEngine::creditsProxy
                                ? QStringLiteral("This month's Pellix Included allowance is used up.")
                                : QStringLiteral("Apple's usage limit for Pellix Included is reached.");
    if (resets)
        return opening + QStringLiteral(" It resets on ") + *resets +
               QStringLiteral(". Until then you can use your own key or a local model.");
    return opening + QStringLiteral(" Until it resets you can use your own key or a local model.");
}

// With no default label, a compiler's switch warnings can point at a kind added later; until it
// gets a title here, it shows the plain picker name.
QString IncludedAICopy::cardTitle(const IncludedAIProblem &problem) {
    switch (problem.kind()) {
    case Kind::allowanceUsed:
    case Kind::pccQuotaReached: return usedTitle;
    case Kind::slowDown: return QStringLiteral("Slow down for a moment");
    case Kind::buildOff:
    case Kind::moduleOff:
    case Kind::notAvailable: return QStringLiteral("Pellix Included is not available");
    case Kind::signedOut: return QStringLiteral("Sign in to use Pellix Included");
    case Kind::consentNeeded: return QStringLiteral("Agreement needed");
    case Kind::tooLarge: return QStringLiteral("Conversation too long");
    case Kind::deviceNotVerified: return QStringLiteral("Device not verified");
    case Kind::modelUnknown: return QStringLiteral("Update the app");
    case Kind::offline: return QStringLiteral("You are offline");
    case Kind::unavailable: return QStringLiteral("Pellix Included is having trouble");
    case Kind::interrupted: return QStringLiteral("The reply was cut off");
    case Kind::rejected: return QStringLiteral("Request not accepted");
    }
    return pickerNameText;
}

// resets is used for the two used-up limits only; a kind without its own case takes its text from
// IncludedAIMessages.
QString IncludedAICopy::cardBody(const IncludedAIProblem &problem, const std::optional<QString> &resets) {
    switch (problem.kind()) {
    case Kind::allowanceUsed: return usedBody(IncludedAIEngine::creditsProxy, resets);
    case Kind::pccQuotaReached: return usedBody(IncludedAIEngine::privateCloudCompute, resets);
    case Kind::slowDown: {
        // No singular form: 1 seconds, and 60 to 119 seconds are 1 minutes.
        const qint64 s = problem.retryAfterSeconds();
        // Integer division drops the remainder: 59 gives "59 seconds", 150 gives 150 / 60 = "2
        // minutes".
        const QString wait = s <= 59 ? n(s) + QStringLiteral(" seconds") : n(s / 60) + QStringLiteral(" minutes");
        return QStringLiteral("Too many requests. Wait about ") + wait + QStringLiteral(" and try again.");
    }
    default: return IncludedAIMessages::english(problem);
    }
}

// The kinds listed are the ones that are not sticky. Any other, including one added later, is
// sticky by default.
bool IncludedAICopy::isSticky(const IncludedAIProblem &problem) {
    switch (problem.kind()) {
    case Kind::slowDown:
    case Kind::tooLarge:
    case Kind::offline:
    case Kind::unavailable:
    case Kind::interrupted:
    case Kind::rejected: return false;
    default: return true;
    }
}

// The default runs opposite to isSticky(): a kind not listed offers no other ways. The two answers
// are independent, as consentNeeded shows: it is sticky, yet offers none.
bool IncludedAICopy::offersOtherWays(const IncludedAIProblem &problem) {
    switch (problem.kind()) {
    case Kind::allowanceUsed:
    case Kind::pccQuotaReached:
    case Kind::signedOut:
    case Kind::moduleOff:
    case Kind::notAvailable:
    case Kind::deviceNotVerified:
    case Kind::modelUnknown: return true;
    default: return false;
    }
}

}  // namespace pellix::includedai
