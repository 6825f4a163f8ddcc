/*
 * Drives the review of a share up to its link: the source and the user's choices are analyzed into
 * a result, and the getters turn that result into rows, meter and texts for the screen. Edits to
 * the choices meet in setChoices, which analyzes again, on the pool for long transcripts. A stage
 * leads from review, by way of a confirmation when secrets are kept, to sending and then to
 * created or failed. The service does the sending in a spawned task whose outcome lands in finish.
 * Creating also needs the availability that appeared() fetches, so that has to run first.
 */
#include "shareviews/sharereviewmodel.h"

#include "async/poolwork.h"
#include "shareviews/sharecopy.h"
#include "shareviews/sharesystem.h"

#include <QLocale>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace pellix::shareviews {

using namespace pellix::share;

// Two kinds carry data of their own, which stageFor fills in: blocked words its availability, and
// rateLimited its wait. A wait that cannot be put in words gets the sentence without a time.
QString ShareFailure::message() const {
    switch (kind) {
    case Kind::blocked: return ShareCopy::blocked(availability);
    case Kind::rateLimited: {
        const auto wait = ShareCopy::wait(retryAfterSeconds);
        return wait ? ShareCopy::failRate(*wait) : ShareCopy::failRateUnknown;
    }
    case Kind::signIn: return ShareCopy::failSignIn;
    case Kind::limit: return ShareCopy::failLimit;
    case Kind::tooLarge: return ShareCopy::failTooLarge;
    case Kind::moduleOff: return ShareCopy::failModuleOff;
    case Kind::keyConflict: return ShareCopy::failInternal;
    case Kind::unconfirmed: return ShareCopy::failUnconfirmed;
    case Kind::internalError: return ShareCopy::failInternal;
    case Kind::couldNotSave: return ShareCopy::failCouldNotSave;
    case Kind::viewerAddress: return ShareCopy::failViewer;
    case Kind::other: return ShareCopy::failOther;
    }
    return ShareCopy::failOther;
}

namespace {
ShareFailure failureOf(ShareFailure::Kind kind) {
    ShareFailure f;
    f.kind = kind;
    return f;
}

// Seeds the editable texts from the source; the sets of excluded, redacted, kept and masked keys
// stay as a new ShareReviewChoices has them.
ShareReviewChoices initialChoices(const ShareReviewSource &source) {
    ShareReviewChoices c;
    c.title = source.defaultTitle;
    c.notes = source.defaultNotes;
    if (source.pack) c.packName = source.pack->name;
    return c;
}

// The shown list of a pack's members: their source indexes that are not left out, in order.
std::optional<qsizetype> shownPosition(qsizetype count, qsizetype index, const QSet<QString> &excluded,
                                       QString (*key)(qsizetype)) {
    // Translates a source index into an index of the shared list, which lacks the members left
    // out. Of four members with number 1 excluded, index 3 has 0 and 2 before it and so gives
    // position 2, while index 1 itself gives nothing.
    if (index < 0 || index >= count || excluded.contains(key(index))) return std::nullopt;
    qsizetype position = 0;
    for (qsizetype i = 0; i < index; ++i)
        if (!excluded.contains(key(i))) ++position;
    return position;
}

// The moment is turned into local time first, so both the date and the hour are those of the
// user's zone. Without an expiry a general phrase fills the same place in the sentence.
QString expiryText(const std::optional<QDateTime> &expiresAt) {
    if (!expiresAt) return QStringLiteral("the date you chose");
    const QDateTime local = expiresAt->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') + locale.toString(local.time(), QLocale::ShortFormat);
}
}  // namespace

// Members are initialized in the order they are declared, so m_choices must stay declared before
// m_baseSource: initialChoices reads the source that m_baseSource then moves from. The first
// analysis runs right here whatever the number of messages, so the getters have a result from the
// start.
ShareReviewModel::ShareReviewModel(ShareReviewSource source, std::shared_ptr<ShareService> service, Now now, QObject *parent)
    : QObject(parent), m_choices(initialChoices(source)), m_baseSource(std::move(source)), m_service(std::move(service)),
      m_review(std::make_shared<const ShareReview>()), m_now(std::move(now)) {
    m_copy = [](const QString &link) { ShareSystem::copy(link); };
    apply(m_review->analyze(reviewSource(), m_choices, m_now()));
}

ShareReviewModel::~ShareReviewModel() = default;

// While suggesting models is off, the suggestions are removed from a copy. m_baseSource keeps
// them, so switching back on restores them and hasModelSuggestions still answers for the pack as
// given.
ShareReviewSource ShareReviewModel::reviewSource() const {
    if (!m_baseSource.pack || m_suggestModels) return m_baseSource;
    ShareReviewSource copy = m_baseSource;
    for (auto &agent : copy.pack->agents) agent.modelSuggestion.reset();
    return copy;
}

void ShareReviewModel::reanalyze() {
    // Counted up for synchronous runs too, so that an older pool run still under way is dropped
    // when it returns. If run 4 is on the pool when run 5 starts, 4 finds the generation at 5 and
    // leaves both the result and m_analyzing alone.
    const int run = ++m_generation;
    ShareReviewSource source = reviewSource();
    ShareReviewChoices choices = m_choices;
    const QDateTime now = m_now();
    // Up to and including the limit the result is in place before the setter returns; above it the
    // caller goes on with the old result while m_analyzing is true.
    if (source.messages.size() <= synchronousMessageLimit) {
        apply(m_review->analyze(source, choices, now));
        m_analyzing = false;
        Q_EMIT changed();
        return;
    }
    // Overlapping runs announce the start of analyzing once; the end is announced when the latest
    // run lands.
    const bool wasAnalyzing = std::exchange(m_analyzing, true);
    if (!wasAnalyzing) Q_EMIT changed();
    async::spawnOnMain([self = QPointer(this), review = m_review, source = std::move(source), choices = std::move(choices), now,
                        run](std::stop_token) -> QCoro::Task<void> {
        // The work owns copies of its input and a share of the reviewer, so it touches nothing of
        // this model from the pool thread and can finish after the model is destroyed.
        std::function<ShareReviewResult()> work = [review, source, choices, now] { return review->analyze(source, choices, now); };
        auto running = async::onPool<ShareReviewResult>(std::move(work));
        ShareReviewResult result = co_await std::move(running);
        if (!self || self->m_generation != run) co_return;  // a later run started: its result lands
        self->apply(std::move(result));
        self->m_analyzing = false;
        Q_EMIT self->changed();
    });
}

// Matches ids to shared messages by position, which relies on both lists having the same order.
// The shorter list sets the bound, and of a repeated id the first message is kept.
void ShareReviewModel::apply(ShareReviewResult result) {
    m_result = std::move(result);
    m_shownByID.clear();
    const qsizetype pairs = std::min(m_result.messageIDs.size(), m_result.document.messages.size());
    for (qsizetype i = 0; i < pairs; ++i)
        if (!m_shownByID.contains(m_result.messageIDs[i])) m_shownByID.insert(m_result.messageIDs[i], m_result.document.messages[i]);
}

// From outside, the stage can be set back to review and nothing else; a request for another stage
// is ignored, as those are reached through the create and resume steps.
void ShareReviewModel::setStage(const Stage &stage) {
    if (stage.kind == Stage::Kind::review) backFromConfirm();
}

void ShareReviewModel::setStageInternal(Stage stage) {
    if (m_stage == stage) return;
    m_stage = std::move(stage);
    Q_EMIT changed();
}

// Expiry is no input of the analysis, so no new run is needed; the days are read when creating
// starts.
void ShareReviewModel::setExpiryDays(int days) {
    if (m_expiryDays == days) return;
    m_expiryDays = days;
    Q_EMIT changed();
}

void ShareReviewModel::setSuggestModels(bool on) {
    if (m_suggestModels == on) return;
    m_suggestModels = on;
    reanalyze();
}

// The setters below change a copy and pass it here, so one comparison decides whether anything
// changed. Setting the same title twice costs no second analysis.
void ShareReviewModel::setChoices(ShareReviewChoices choices) {
    if (m_choices == choices) return;
    m_choices = std::move(choices);
    reanalyze();
}

void ShareReviewModel::setTitle(const QString &title) {
    auto c = m_choices;
    c.title = title;
    setChoices(std::move(c));
}

void ShareReviewModel::setNotes(const QString &notes) {
    auto c = m_choices;
    c.notes = notes;
    setChoices(std::move(c));
}

// A failed stage counts as well as review, which lets the user try again from the failure. While
// analyzing, m_result still belongs to earlier choices, so creating from it would send something
// other than what was chosen.
bool ShareReviewModel::canCreate() const {
    const bool stageAllows = m_stage.kind == Stage::Kind::review || m_stage.kind == Stage::Kind::failed;
    return m_result.problems.isEmpty() && !m_analyzing && stageAllows && m_availability == ShareAvailability::available;
}

// Asks the pack as given, not the stripped copy; otherwise switching suggestions off would take
// away the very toggle that switches them on.
bool ShareReviewModel::hasModelSuggestions() const {
    if (!m_baseSource.pack) return false;
    const auto &agents = m_baseSource.pack->agents;
    return std::any_of(agents.begin(), agents.end(), [](const SharePackAgent &a) { return a.modelSuggestion.has_value(); });
}

// The id is that of a message or the key of a pack member, as contentSections puts them in its
// rows; all of them share the one excluded set.
void ShareReviewModel::setIncluded(const QString &id, bool included) {
    auto c = m_choices;
    if (included) c.excluded.remove(id);
    else c.excluded.insert(id);
    setChoices(std::move(c));
}

void ShareReviewModel::setRedacted(const QString &id, bool redacted) {
    auto c = m_choices;
    if (redacted) c.redacted.insert(id);
    else c.redacted.remove(id);
    setChoices(std::move(c));
}

// The two severities are recorded in opposite ways. Masking a secret takes its key out of keep,
// while masking another finding puts its key into mask; unmasking does the reverse.
void ShareReviewModel::setMasked(const ShareFindingState &finding, bool masked) {
    auto c = m_choices;
    if (finding.severity == ShareSeverity::secret) {
        if (masked) c.keep.remove(finding.key);
        else c.keep.insert(finding.key);
    } else {
        if (masked) c.mask.insert(finding.key);
        else c.mask.remove(finding.key);
    }
    setChoices(std::move(c));
}

void ShareReviewModel::setMaskedByKey(const QString &key, bool masked) {
    const auto &findings = m_result.findings;
    const auto it = std::find_if(findings.begin(), findings.end(), [&](const ShareFindingState &f) { return f.key == key; });
    if (it == findings.end()) return;
    const ShareFindingState finding = *it;  // the setter replaces the result
    setMasked(finding, masked);
}

// Finds the agent as it would be shared, by its index in the source pack. With the first of three
// agents left out, source index 2 is position 1 of the shared list. The size check covers a result
// whose list is shorter than the choices suggest.
std::optional<SharePackAgent> ShareReviewModel::shownAgent(qsizetype index) const {
    if (!m_baseSource.pack || !m_result.document.pack) return std::nullopt;
    const auto position = shownPosition(m_baseSource.pack->agents.size(), index, m_choices.excluded, &ShareReviewSource::agentKey);
    const auto &shared = m_result.document.pack->agents;
    if (!position || *position >= shared.size()) return std::nullopt;
    return shared[*position];
}

std::optional<SharePackPersona> ShareReviewModel::shownPersona(qsizetype index) const {
    if (!m_baseSource.pack || !m_result.document.pack) return std::nullopt;
    const auto position =
        shownPosition(m_baseSource.pack->personas.size(), index, m_choices.excluded, &ShareReviewSource::personaKey);
    const auto &shared = m_result.document.pack->personas;
    if (!position || *position >= shared.size()) return std::nullopt;
    return shared[*position];
}

QCoro::Task<void> ShareReviewModel::appeared() {
    QPointer self(this);
    // A copy of the pointer keeps the service alive across the wait, even if the model is
    // destroyed meanwhile.
    auto service = m_service;
    if (!service) {
        m_availability = ShareAvailability::unavailable;
        Q_EMIT changed();
        co_return;
    }
    auto asking = service->availability();
    const ShareAvailability availability = co_await std::move(asking);
    // After the wait the model may be gone, so no member may be touched before this check.
    // Availability and the pending share are then set together and told with one signal.
    if (!self) co_return;
    m_availability = availability;
    m_pending = service->pendingInfo();
    Q_EMIT changed();
}

void ShareReviewModel::appear() {
    async::spawnOnMain([self = QPointer(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto showing = self->appeared();
        co_await std::move(showing);
    });
}

void ShareReviewModel::createTapped() {
    if (!canCreate()) return;
    // Kept secrets need a confirmation. The dialog's stage takes its own copy of the kinds, which
    // confirmKept later compares with the result of that moment.
    if (!m_result.keptSecretKinds.isEmpty()) {
        Stage confirming = Stage::of(Stage::Kind::confirming);
        confirming.kinds = m_result.keptSecretKinds;
        setStageInternal(std::move(confirming));
        return;
    }
    startCreate();
}

// canCreate cannot be asked here, since it refuses the confirming stage; the checks on the result
// are therefore made again. If the dialog named one kind and the result now keeps two, the stage
// returns to review and nothing is sent.
void ShareReviewModel::confirmKept() {
    if (!m_service || m_stage.kind != Stage::Kind::confirming) return;
    // A review that landed while the dialog was up may keep secrets the dialog never named.
    if (m_analyzing || m_result.keptSecretKinds != m_stage.kinds || !m_result.problems.isEmpty()) {
        setStageInternal(Stage::of(Stage::Kind::review));
        return;
    }
    startCreate();
}

void ShareReviewModel::backFromConfirm() { setStageInternal(Stage::of(Stage::Kind::review)); }

// Turning to sending before the task is spawned makes canCreate false, so a second tap starts
// nothing. Result and days are captured by value: edits made during the sending do not change what
// is sent.
void ShareReviewModel::startCreate() {
    if (!m_service) return;
    setStageInternal(Stage::of(Stage::Kind::sending));
    m_createTask = async::spawnOnMain([self = QPointer(this), service = m_service, result = m_result,
                                       days = m_expiryDays](std::stop_token) -> QCoro::Task<void> {
        auto creating = service->create(result, days);
        const ShareCreateOutcome outcome = co_await std::move(creating);
        if (!self) co_return;
        self->finish(outcome);
    });
}

// Takes up the service's pending share instead of m_result, so the present choices play no part.
// The service may answer with no outcome, which stageFor turns into review.
void ShareReviewModel::resume() {
    if (!m_service) return;
    setStageInternal(Stage::of(Stage::Kind::sending));
    m_createTask = async::spawnOnMain([self = QPointer(this), service = m_service](std::stop_token) -> QCoro::Task<void> {
        auto resuming = service->resumePending();
        const std::optional<ShareCreateOutcome> outcome = co_await std::move(resuming);
        if (!self) co_return;
        self->finish(outcome);
    });
}

void ShareReviewModel::startOver() {
    if (!m_service) return;
    // The task holds the service itself, so the pending share is discarded even if the model is
    // gone by then; the refresh alone needs the model. The stage returns to review without waiting
    // for the task.
    async::spawnOnMain([self = QPointer(this), service = m_service](std::stop_token) -> QCoro::Task<void> {
        service->discardPending();
        if (self) self->refreshPending();
        co_return;
    });
    setStageInternal(Stage::of(Stage::Kind::review));
}

// Maps an outcome to the stage that shows it, without touching the model. No outcome at all leaves
// the initial review stage. A rate limit with 90 seconds to wait becomes a failed stage whose
// failure carries the 90, from which message() words the wait.
ShareReviewModel::Stage ShareReviewModel::stageFor(const std::optional<ShareCreateOutcome> &outcome) {
    using K = ShareCreateOutcome::Kind;
    using F = ShareFailure::Kind;
    Stage next = Stage::of(Stage::Kind::review);
    auto failed = [&](ShareFailure failure) {
        next = Stage::of(Stage::Kind::failed);
        next.failure = failure;
    };
    if (outcome) {
        switch (outcome->kind) {
        case K::created:
            next = Stage::of(Stage::Kind::created);
            next.link = outcome->link;
            next.recordID = outcome->record.id;
            next.expiresAt = outcome->expiresAt;
            break;
        case K::blocked: {
            ShareFailure f = failureOf(F::blocked);
            f.availability = outcome->availability;
            failed(f);
            break;
        }
        case K::rateLimited: {
            ShareFailure f = failureOf(F::rateLimited);
            f.retryAfterSeconds = outcome->retryAfterSeconds;
            failed(f);
            break;
        }
        // These two fall back to review without a failure text.
        case K::invalid:
        case K::busy: break;
        case K::failed: failed(failureOf(F::other)); break;
        case K::signInRequired: failed(failureOf(F::signIn)); break;
        case K::limitReached: failed(failureOf(F::limit)); break;
        case K::tooLarge: failed(failureOf(F::tooLarge)); break;
        case K::moduleDisabled: failed(failureOf(F::moduleOff)); break;
        case K::keyConflict: failed(failureOf(F::keyConflict)); break;
        case K::redactionLeak: failed(failureOf(F::internalError)); break;
        case K::couldNotSaveAttempt: failed(failureOf(F::couldNotSave)); break;
        case K::unconfirmed: failed(failureOf(F::unconfirmed)); break;
        case K::unexpectedViewerAddress: failed(failureOf(F::viewerAddress)); break;
        }
    }
    return next;
}

// The new stage is in place before refreshPending, which may signal by itself, so a listener woken
// by that signal already sees the outcome. The signal at the end is sent even when the pending
// share is unchanged.
void ShareReviewModel::finish(const std::optional<ShareCreateOutcome> &outcome) {
    m_stage = stageFor(outcome);
    refreshPending();
    Q_EMIT changed();
}

void ShareReviewModel::refreshPending() {
    auto pending = m_service ? m_service->pendingInfo() : std::nullopt;
    if (pending == m_pending) return;
    m_pending = std::move(pending);
    Q_EMIT changed();
}

void ShareReviewModel::toggleExpanded(const QString &key) {
    // Removing tells whether the key was there: if so the row is now collapsed, otherwise it is
    // added and expands.
    if (!m_expanded.remove(key)) m_expanded.insert(key);
    Q_EMIT changed();
}

// A repeated tap copies the link again but does not signal again, because m_copied is already
// true.
void ShareReviewModel::copyLink() {
    if (m_stage.kind != Stage::Kind::created) return;
    if (m_copy) m_copy(m_stage.link);
    if (!std::exchange(m_copied, true)) Q_EMIT changed();
}

QString ShareReviewModel::stageName() const {
    switch (m_stage.kind) {
    case Stage::Kind::review: return QStringLiteral("review");
    case Stage::Kind::confirming: return QStringLiteral("confirming");
    case Stage::Kind::sending: return QStringLiteral("sending");
    case Stage::Kind::created: return QStringLiteral("created");
    case Stage::Kind::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("review");
}

QString ShareReviewModel::kindName() const { return share::rawValue(m_baseSource.kind); }

// Empty until the availability is known, so the screen has no reason to show before the service
// has answered.
QString ShareReviewModel::blockedText() const {
    return m_availability ? ShareCopy::blocked(*m_availability) : QString();
}

void ShareReviewModel::setAccountScreens(accountviews::PlusSettingsEntries *screens) {
    if (m_accountScreens == screens) return;
    // Cuts the connection to the previous entries, so their changes no longer refresh this model.
    if (m_accountScreens) disconnect(m_accountScreens, nullptr, this, nullptr);
    m_accountScreens = screens;
    // A runtime installed or removed while the sheet shows.
    if (screens) connect(screens, &accountviews::PlusSettingsEntries::changed, this, &ShareReviewModel::changed);
    Q_EMIT changed();
}

bool ShareReviewModel::showsOpenPlus() const {
    return m_availability == ShareAvailability::notSignedIn && m_accountScreens && m_accountScreens->showsRow();
}

// Repeats the condition of the button, so a call made after the user signed in or the row went
// away gives null instead of a screen.
QObject *ShareReviewModel::makeAccountScreen(QObject *owner) const {
    return showsOpenPlus() ? m_accountScreens->makeScreen(owner) : nullptr;
}

QString ShareReviewModel::pendingBody() const { return m_pending ? ShareCopy::pendingBody(m_pending->title) : QString(); }

QString ShareReviewModel::failureText() const {
    return m_stage.kind == Stage::Kind::failed ? m_stage.failure.message() : QString();
}

bool ShareReviewModel::failureIsUnconfirmed() const {
    return m_stage.kind == Stage::Kind::failed && m_stage.failure.kind == ShareFailure::Kind::unconfirmed;
}

QString ShareReviewModel::confirmBody() const {
    // Built from the kinds stored with the stage, not from the current result, so the text names
    // what the user is being asked about even if an analysis lands meanwhile.
    QStringList names;
    for (const QString &kind : m_stage.kinds) names.append(ShareCopy::kindName(kind).toLower());
    return m_stage.kind == Stage::Kind::confirming ? ShareCopy::confirmBody(names.join(QStringLiteral(", "))) : QString();
}

// An empty name counts as none. A role other than user or system, known or not, is spoken of as
// the assistant.
QString ShareReviewModel::speakerName(const ShareSourceMessage &message) {
    if (message.name && !message.name->isEmpty()) return *message.name;
    if (message.role == QLatin1String("user")) return ShareCopy::speakerUser;
    if (message.role == QLatin1String("system")) return ShareCopy::speakerSystem;
    return ShareCopy::speakerAssistant;
}

// True from 161 user-perceived characters on, and counting stops there, so a very long text is not
// walked to its end. A hundred emoji of two units each are 200 units but 100 characters, and need
// no expanding.
bool ShareReviewModel::needsExpand(const QString &text) {
    if (text.size() < 161) return false;  // a character is at least one UTF-16 unit
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    while (finder.toNextBoundary() != -1)
        if (++characters >= 161) return true;
    return false;
}

// Rows follow the source, so an item left out still has a row with the toggle to bring it back.
// The texts come from the analyzed result where it has them, so the user reads what would be
// shared.
QVariantList ShareReviewModel::contentSections() const {
    QVariantList sections;
    auto expandFields = [this](QVariantMap &row, const QString &key, bool offered) {
        row[QStringLiteral("showsExpand")] = offered;
        row[QStringLiteral("expanded")] = m_expanded.contains(key);
        row[QStringLiteral("expandLabel")] = m_expanded.contains(key) ? ShareCopy::collapse : ShareCopy::expand;
    };
    switch (m_baseSource.kind) {
    case ShareKind::transcript: {
        QVariantList rows;
        for (const auto &m : m_baseSource.messages) {
            const QString speaker = speakerName(m);
            const bool included = isIncluded(m.id);
            const bool redacted = isRedacted(m.id);
            QVariantMap row{{QStringLiteral("key"), m.id},
                            {QStringLiteral("speaker"), speaker},
                            {QStringLiteral("included"), included},
                            {QStringLiteral("redacted"), redacted},
                            {QStringLiteral("includeLabel"), ShareCopy::includeLabel(speaker)}};
            if (included) {
                const auto shown = m_shownByID.constFind(m.id);
                // A message just included again may be absent from the last result while a long
                // analysis runs; its source text stands in until then.
                row[QStringLiteral("body")] = redacted ? ShareCopy::redactedNote
                                                       : (shown != m_shownByID.cend() ? shown->content : m.content);
                row[QStringLiteral("attachmentsNote")] =
                    m.attachmentCount >= 1 ? ShareCopy::attachmentsNotShared(m.attachmentCount) : QString();
                // Counts the findings of this message and how many are masked: three with two
                // masked give findingsCount(3, 2), and none gives an empty pill.
                qsizetype found = 0, masked = 0;
                for (const auto &f : m_result.findings)
                    if (f.messageId == m.id) {
                        ++found;
                        if (f.masked) ++masked;
                    }
                row[QStringLiteral("findingsPill")] = found > 0 ? ShareCopy::findingsCount(found, masked) : QString();
                // Measured on the source text, so masking a finding does not make the expand
                // control come and go. A redacted message shows a short note and offers none.
                expandFields(row, m.id, !redacted && needsExpand(m.content));
                const QString redactTitle = redacted ? ShareCopy::unredact : ShareCopy::redact;
                row[QStringLiteral("redactTitle")] = redactTitle;
                row[QStringLiteral("redactLabel")] = redactTitle + QStringLiteral(": ") + speaker;
            }
            rows.append(row);
        }
        sections.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("messages")},
                                    {QStringLiteral("header"), ShareCopy::contentHeading},
                                    {QStringLiteral("rows"), rows}});
        break;
    }
    case ShareKind::decision: {
        QVariantMap section{{QStringLiteral("kind"), QStringLiteral("decision")}, {QStringLiteral("header"), ShareCopy::decisionRow}};
        // Without a decision in the result the section keeps its header and has neither summary
        // nor lines.
        if (const auto &d = m_result.document.decision) {
            section[QStringLiteral("summary")] = d->executiveSummary;
            QStringList lines;
            for (const auto &entry : d->decisions) lines.append(QStringLiteral("\u2022 ") + entry);
            section[QStringLiteral("lines")] = lines;
        }
        sections.append(section);
        break;
    }
    case ShareKind::agentPack: {
        if (!m_baseSource.pack) break;
        // Serves agents and personas alike: keyOf gives the key for an index and shownOf the
        // shared form of that member, if there is one. Both take source indexes, not positions
        // among the included.
        auto packRows = [&](auto members, auto keyOf, auto shownOf) {
            QVariantList rows;
            for (qsizetype i = 0; i < members.size(); ++i) {
                const QString key = keyOf(i);
                const QString name = members[i].name;
                QVariantMap row{{QStringLiteral("key"), key},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("included"), isIncluded(key)},
                                {QStringLiteral("includeLabel"), ShareCopy::includeLabel(name)}};
                if (isIncluded(key)) {
                    // Falls back to the source prompt when the result has no matching member. The
                    // expand control is measured on whichever text is shown.
                    const auto shown = shownOf(i);
                    const QString instructions = shown ? shown->systemPrompt : members[i].systemPrompt;
                    row[QStringLiteral("instructions")] = instructions;
                    expandFields(row, key, needsExpand(instructions));
                }
                rows.append(row);
            }
            return rows;
        };
        const auto &pack = *m_baseSource.pack;
        if (!pack.agents.isEmpty())
            sections.append(QVariantMap{
                {QStringLiteral("kind"), QStringLiteral("agents")},
                {QStringLiteral("header"), ShareCopy::packAgents},
                {QStringLiteral("rows"), packRows(pack.agents, &ShareReviewSource::agentKey, [this](qsizetype i) { return shownAgent(i); })}});
        if (!pack.personas.isEmpty())
            sections.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("personas")},
                                        {QStringLiteral("header"), ShareCopy::packPersonas},
                                        {QStringLiteral("rows"), packRows(pack.personas, &ShareReviewSource::personaKey,
                                                                          [this](qsizetype i) { return shownPersona(i); })}});
        // Stays listed while the toggle is off, because the question goes to the unstripped pack.
        if (hasModelSuggestions())
            sections.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("suggest")},
                                        {QStringLiteral("title"), ShareCopy::suggestModels},
                                        {QStringLiteral("note"), ShareCopy::suggestModelsBody}});
        break;
    }
    }
    return sections;
}

QVariantList ShareReviewModel::findingRows() const {
    QVariantList rows;
    for (const auto &f : m_result.findings) {
        const QString name = ShareCopy::kindName(f.kind);
        // Severity affects the spoken text alone; pill and status follow from whether the finding
        // is masked.
        const bool secret = f.severity == ShareSeverity::secret;
        rows.append(QVariantMap{{QStringLiteral("key"), f.key},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("preview"), f.preview},
                                {QStringLiteral("masked"), f.masked},
                                {QStringLiteral("pill"), f.masked ? ShareCopy::findingMasked : ShareCopy::findingKept},
                                {QStringLiteral("pillStatus"), f.masked ? QStringLiteral("success") : QStringLiteral("warning")},
                                {QStringLiteral("spoken"), ShareCopy::findingSpoken(name, f.masked, secret)},
                                {QStringLiteral("maskLabel"), ShareCopy::maskLabel(name)},
                                {QStringLiteral("keepLabel"), ShareCopy::keepLabel(name)}});
    }
    return rows;
}

QString ShareReviewModel::findingsSummary() const {
    const auto &findings = m_result.findings;
    if (findings.isEmpty()) return ShareCopy::findingsNone;
    const qsizetype masked = std::count_if(findings.begin(), findings.end(), [](const ShareFindingState &f) { return f.masked; });
    return ShareCopy::findingsCount(findings.size(), masked);
}

QVariantMap ShareReviewModel::meter() const {
    const auto &m = m_result.meter;
    // The fullest of the three limits sets the meter. With bytes at 50 percent and messages at
    // 87.5 percent, f is 0.875: the tone is warning and the text rounds down to "87 percent". The
    // conversions to double matter, as whole-number division would give 0 below a limit.
    const double f = std::max({double(m.plaintextBytes) / double(ShareLimits::maxPlaintextBytes),
                               double(m.messages) / double(ShareLimits::maxMessages),
                               double(m.messageBytes) / double(ShareLimits::maxTotalMessageBytes)});
    const double bar = std::min(f, 1.0);
    // Judged by the uncapped value, since the bar stops at 1.0 and could not tell full from over.
    // At 1.2 the bar reads 100 percent in danger; at exactly 1.0 it is still a warning.
    const QString tone = f > 1.0 ? QStringLiteral("danger") : f >= 0.8 ? QStringLiteral("warning") : QStringLiteral("accent");
    QString line;
    if (f > 1.0) line = ShareCopy::meterOver;
    else if (f >= 0.8) line = ShareCopy::meterNear;
    // Counts 1,048,576 bytes to the megabyte, with one decimal.
    const QString limit = QString::number(double(ShareLimits::maxPlaintextBytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
    return {{QStringLiteral("fraction"), bar},
            {QStringLiteral("tone"), tone},
            {QStringLiteral("percent"), QString::number(int(std::floor(bar * 100))) + QStringLiteral(" percent")},
            {QStringLiteral("text"), ShareCopy::meterText(ShareCopy::bytes(m.plaintextBytes), limit)},
            {QStringLiteral("messages"), m_baseSource.kind == ShareKind::transcript
                                             ? ShareCopy::meterMessages(m.messages, ShareLimits::maxMessages) : QString()},
            {QStringLiteral("line"), line},
            {QStringLiteral("lineStatus"), f > 1.0 ? QStringLiteral("danger") : QStringLiteral("warning")}};
}

QVariantList ShareReviewModel::problemLines() const {
    QVariantList lines;
    for (const auto problem : m_result.problems)
        lines.append(QVariantMap{{QStringLiteral("id"), share::rawValue(problem)}, {QStringLiteral("text"), ShareCopy::problem(problem)}});
    return lines;
}

QVariantList ShareReviewModel::expiryOptions() const {
    QVariantList options;
    for (int days : ShareLimits::expiryDays())
        options.append(QVariantMap{{QStringLiteral("days"), days}, {QStringLiteral("label"), ShareCopy::expiryOption(days)}});
    return options;
}

QString ShareReviewModel::createdBodyFor(const std::optional<QDateTime> &expiresAt) {
    return ShareCopy::createdBody(expiryText(expiresAt));
}

// The stage has its expiry from the outcome, so the text gives the date the service returned
// rather than one worked out from m_expiryDays.
QString ShareReviewModel::createdBody() const {
    return m_stage.kind == Stage::Kind::created ? createdBodyFor(m_stage.expiresAt) : QString();
}

}  // namespace pellix::shareviews
