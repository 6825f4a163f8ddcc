/*
 * Gives engines, problems and errors their text forms: raw engine names that can be read back, a
 * processor's consent version, one sentence per problem for people and a labelled description for
 * logs. Problems that carry a value are built by factories, and both dated ones pass through
 * setDate(), so equality and description() work on one normalised form. An IncludedAIError takes
 * its text from the problem's description when it is built, and what() hands that stored text out.
 */
#include "includedaibase/includedai.h"

namespace pellix::includedai {

// The switch has no default, so a compiler can warn when a new engine has no name here;
// fromRawValue() reads these same strings back.
QString IncludedAIEngines::rawValue(IncludedAIEngine engine) {
    switch (engine) {
    case IncludedAIEngine::privateCloudCompute: return QStringLiteral("privateCloudCompute");
    case IncludedAIEngine::creditsProxy: return QStringLiteral("creditsProxy");
    }
    // Reached only by a value outside the enum, which gets a null string.
    return {};
}

// Compares against rawValue() rather than a second table, so the two directions cannot drift
// apart. "creditsProxy" gives that engine; "CreditsProxy" and an empty text give nothing. An
// engine left out of allCases() would never be found.
std::optional<IncludedAIEngine> IncludedAIEngines::fromRawValue(const QString &text) {
    for (const IncludedAIEngine engine : allCases())
        if (rawValue(engine) == text) return engine;
    return std::nullopt;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QList<IncludedAIEngine> &IncludedAIEngines::allCases() {
    static const QList<IncludedAIEngine> cases = {IncludedAIEngine::privateCloudCompute, IncludedAIEngine::creditsProxy};
    return cases;
}

// The id goes into consentVersion(), so changing it asks for consent again; the name does not.
IncludedAIProcessor IncludedAIProcessor::apple() {
    return {QStringLiteral("apple-private-cloud-compute"), QStringLiteral("Apple (Private Cloud Compute)"), std::nullopt};
}

QString IncludedAIProcessor::consentVersion() const {
    // For apple() and notice version 1 this gives "v1:apple-private-cloud-compute". The id is
    // filled in last, so a percent sign in it is not taken for a placeholder.
    return QStringLiteral("v%1:%2").arg(IncludedAI::consentTextVersion).arg(id);
}

IncludedAIProblem IncludedAIProblem::allowanceUsed(std::optional<QDateTime> resetsAt) {
    IncludedAIProblem problem(Kind::allowanceUsed);
    problem.setDate(resetsAt);
    return problem;
}

IncludedAIProblem IncludedAIProblem::pccQuotaReached(std::optional<QDateTime> resetDate) {
    IncludedAIProblem problem(Kind::pccQuotaReached);
    problem.setDate(resetDate);
    return problem;
}

// The wait is kept as given, with no range applied here, and english() and description() print
// that same number.
IncludedAIProblem IncludedAIProblem::slowDown(qint64 retryAfterSeconds) {
    IncludedAIProblem problem(Kind::slowDown);
    problem.m_retryAfterSeconds = retryAfterSeconds;
    return problem;
}

// An invalid date counts as no date, and the milliseconds then go back to 0, so two undated
// problems compare equal. The zone is dropped: 12:00 at +02:00 and 10:00 UTC store the same value,
// and date() returns it in UTC.
void IncludedAIProblem::setDate(const std::optional<QDateTime> &date) {
    m_hasDate = date && date->isValid();
    m_dateMs = m_hasDate ? date->toMSecsSinceEpoch() : 0;
}

bool IncludedAIProblem::operator==(const IncludedAIProblem &other) const {
    // The flag has to be compared as well as the milliseconds: a date at the epoch and a missing
    // date both hold 0.
    return m_kind == other.m_kind && m_hasDate == other.m_hasDate && m_dateMs == other.m_dateMs &&
           m_retryAfterSeconds == other.m_retryAfterSeconds;
}

namespace {

QString caseName(IncludedAIProblem::Kind kind) {
    using K = IncludedAIProblem::Kind;
    switch (kind) {
    case K::allowanceUsed: return QStringLiteral("allowanceUsed");
    case K::pccQuotaReached: return QStringLiteral("pccQuotaReached");
    case K::slowDown: return QStringLiteral("slowDown");
    case K::buildOff: return QStringLiteral("buildOff");
    case K::signedOut: return QStringLiteral("signedOut");
    case K::moduleOff: return QStringLiteral("moduleOff");
    case K::notAvailable: return QStringLiteral("notAvailable");
    case K::consentNeeded: return QStringLiteral("consentNeeded");
    case K::tooLarge: return QStringLiteral("tooLarge");
    case K::deviceNotVerified: return QStringLiteral("deviceNotVerified");
    case K::modelUnknown: return QStringLiteral("modelUnknown");
    case K::offline: return QStringLiteral("offline");
    case K::unavailable: return QStringLiteral("unavailable");
    case K::interrupted: return QStringLiteral("interrupted");
    case K::rejected: return QStringLiteral("rejected");
    }
    return {};
}

// Written in UTC with milliseconds, so log text does not depend on the machine's time zone.
QString dateText(const std::optional<QDateTime> &date) {
    return date ? date->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("nil");
}

}  // namespace

QString IncludedAIProblem::description() const {
    switch (m_kind) {
    case Kind::allowanceUsed: return QStringLiteral("allowanceUsed(resetsAt: %1)").arg(dateText(date()));
    case Kind::pccQuotaReached: return QStringLiteral("pccQuotaReached(resetDate: %1)").arg(dateText(date()));
    case Kind::slowDown: return QStringLiteral("slowDown(retryAfterSeconds: %1)").arg(m_retryAfterSeconds);
    // The remaining kinds carry no value, so the bare case name is the whole description. A new
    // kind with a value needs its own case above, or its value is left out.
    default: return caseName(m_kind);
    }
}

// Only slowDown puts a value into its sentence: a wait of 30 gives "Wait 30 seconds and try
// again."
QString IncludedAIMessages::english(const IncludedAIProblem &problem) {
    using K = IncludedAIProblem::Kind;
    switch (problem.kind()) {
    case K::allowanceUsed:
        return QStringLiteral("This month's Pellix Included allowance is used up. Use your own key or a local model until it resets.");
    case K::pccQuotaReached:
        return QStringLiteral("Apple's daily limit for Pellix Included is reached. Use your own key or a local model until it resets.");
    case K::slowDown:
        return QStringLiteral("Too many requests. Wait %1 seconds and try again.").arg(problem.retryAfterSeconds());
    case K::buildOff: return QStringLiteral("Pellix Included is not available in this version of the app.");
    case K::signedOut: return QStringLiteral("Sign in to Pellix Plus to use Pellix Included.");
    case K::moduleOff: return QStringLiteral("Pellix Included is switched off for now. Use your own key or a local model.");
    case K::notAvailable:
        return QStringLiteral("Pellix Included is not available on this device right now. Use your own key or a local model.");
    case K::consentNeeded: return QStringLiteral("Agree to the Pellix Included notice before using it.");
    case K::tooLarge: return QStringLiteral("This conversation is too long for Pellix Included. Start a new chat or shorten it.");
    case K::deviceNotVerified: return QStringLiteral("Pellix Included could not verify this device.");
    case K::modelUnknown: return QStringLiteral("Pellix Included does not recognise this app version. Update the app.");
    case K::offline: return QStringLiteral("No internet connection. Pellix Included needs one.");
    case K::unavailable: return QStringLiteral("Pellix Included is having trouble right now. Try again in a moment.");
    case K::interrupted: return QStringLiteral("The reply was cut off. Try again.");
    case K::rejected: return QStringLiteral("Pellix Included could not handle that request.");
    }
    return {};
}

// m_what calls description(), which reads the other two members. Members are initialised in the
// order the class declares them, so m_what must stay declared last. Storing the text lets what()
// return a pointer that lives as long as the error, without allocating.
IncludedAIError::IncludedAIError(IncludedAIProblem problem, std::optional<QString> requestId)
    : m_problem(std::move(problem)), m_requestId(std::move(requestId)), m_what(description().toStdString()) {}

QString IncludedAIError::description() const {
    QString text = QStringLiteral("IncludedAIError(") + m_problem.description();
    // Tests presence, not content: offline with the id "r1" gives "IncludedAIError(offline,
    // request r1)", without an id "IncludedAIError(offline)".
    if (m_requestId) text += QStringLiteral(", request ") + *m_requestId;
    return text + QLatin1Char(')');
}

}  // namespace pellix::includedai
