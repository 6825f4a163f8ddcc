/*
 * Builds the document to be shared from the source and the user's choices, and reports what was
 * found, masked and left out on the way. Texts pass through a scan that masks findings and notes
 * each value as removed or each outcome as retained. The finished document is then measured and
 * checked against the share limits, giving a list of problems. After the document has been written
 * out, leaked() takes those two lists and searches the plaintext for removed values that are still
 * in it.
 */
#include "share/sharereview.h"

#include "share/sharedocumentwriter.h"
#include "share/sharejson.h"
#include "share/sharereader.h"

#include <QMutexLocker>

#include <algorithm>

namespace pellix::share {

namespace {
// The position in this list is the enum's number, so both must keep the same order; a name
// inserted in one place only would shift the ones after it.
const QStringList &problemNames() {
    static const QStringList names{"titleEmpty", "titleTooLong", "notesTooLong", "nothingSelected", "tooManyMessages", "messageTooLarge", "messagesTooLarge",
                                   "documentTooLarge", "tooManyAgents", "tooManyPersonas", "promptTooLarge", "nameTooLong", "fieldTooLarge"};
    return names;
}

// The share limits count UTF-8 bytes, while QString counts UTF-16 units: "é" has size 1 but takes
// 2 bytes.
qsizetype bytes(const QString &s) { return s.toUtf8().size(); }
}  // namespace

QString rawValue(ShareReviewProblem p) { return problemNames().at(int(p)); }

std::optional<ShareReviewProblem> shareReviewProblemFromRawValue(const QString &raw) {
    const qsizetype i = problemNames().indexOf(raw);
    // An unknown name has index -1, which must not be cast to the enum.
    if (i < 0) return std::nullopt;
    return ShareReviewProblem(i);
}

// The fullest of the three limits decides: at 20% of the bytes, 90% of the messages and 40% of the
// message bytes it gives 0.9. It is not capped, so a value above 1 means a limit is exceeded.
double ShareSizeMeter::fraction() const {
    return std::max({double(plaintextBytes) / double(plaintextLimit), double(messages) / double(messageLimit),
                     double(messageBytes) / double(messageBytesLimit)});
}

qsizetype ShareReviewResult::unresolvedCount() const {
    return std::count_if(findings.begin(), findings.end(), [](const ShareFindingState &f) { return !f.masked; });
}

qsizetype ShareReview::cacheCount() const {
    QMutexLocker lock(&m_lock);
    return m_cache.size();
}

// Returns the findings of a text, from the cache when it was scanned before. Texts of up to 23
// UTF-16 units are scanned each time and never stored.
QList<ShareFinding> ShareReview::scanCached(const QString &text) const {
    if (text.size() <= 23) return m_scan(text);
    {
        QMutexLocker lock(&m_lock);
        auto it = m_cache.constFind(text);
        if (it != m_cache.constEnd()) return *it;
    }
    // Two threads may scan the same new text at once; both then store a result under the same key.
    QList<ShareFinding> result = m_scan(text);  // never under the lock
    QMutexLocker lock(&m_lock);
    // Emptied whole rather than entry by entry, which keeps it to 4097 texts at most.
    if (m_cache.size() > 4096) m_cache.clear();
    m_cache.insert(text, result);
    return result;
}

// The accumulators of one analysis.
struct ShareReviewRun {
    const ShareReview &review;
    const ShareReviewChoices &choices;
    QList<ShareFindingState> findings;
    QStringList removed;
    QStringList retained;
    QSet<QString> keptKinds;

    // Scans one text and returns it as it may go out. Each finding is masked or kept by the user's
    // choice, and every outcome is recorded in the accumulators. The slot names the place of the
    // text in the document, so the same secret in two places can be decided separately.
    QString reviewText(const QString &slot, const std::optional<QString> &messageId, const QString &text) {
        if (text.isEmpty()) return text;
        const QList<ShareFinding> found = review.scanCached(text);
        if (found.isEmpty()) {
            retained.append(text);
            return text;
        }
        QList<ShareFinding> toMask;
        for (const ShareFinding &f : found) {
            // Built from slot, detector and offsets, for example "title|x|4|20". An edit before
            // the finding moves the offsets, and an earlier choice then no longer applies to it.
            const QString key = QStringLiteral("%1|%2|%3|%4").arg(slot, f.detectorId).arg(f.start).arg(f.end);
            bool masked;
            // The default differs by severity: a warning stays visible unless chosen for masking,
            // anything else is masked unless chosen to be kept. Only the kept ones of the second
            // group reach keptKinds.
            if (f.severity == ShareSeverity::warn) masked = choices.mask.contains(key);
            else if (choices.keep.contains(key)) {
                masked = false;
                keptKinds.insert(f.kind);
            } else masked = true;
            const QString matched = f.text(text);
            if (masked) {
                toMask.append(f);
                removed.append(matched);
            }
            findings.append(ShareFindingState{key, slot, messageId, f.kind, f.severity, ShareReview::preview(matched), masked});
        }
        // Masking happens once, after the loop, because the offsets of all findings refer to the
        // unmasked text.
        const QString out = SharePiiScanner::mask(text, toMask);
        retained.append(out);
        return out;
    }
    QString reviewText(const QString &slot, const QString &text) { return reviewText(slot, std::nullopt, text); }
};

// Fills the document first, then the meter, then the problems, as each step reads the one before.
// Problems do not stop the work: the result holds the document even when it breaks a limit.
ShareReviewResult ShareReview::analyze(const ShareReviewSource &source, const ShareReviewChoices &choices, const QDateTime &now) const {
    ShareReviewRun run{*this, choices, {}, {}, {}, {}};
    ShareReviewResult result;
    ShareDocument &doc = result.document;
    doc.kind = source.kind;
    // Trimmed before the scan, so the offsets in the finding keys count from the trimmed title.
    doc.title = run.reviewText(QStringLiteral("title"), ShareReader::trimmedText(choices.title));
    const QString notes = run.reviewText(QStringLiteral("notes"), ShareReader::trimmedText(choices.notes));
    if (!notes.isEmpty()) doc.notes = notes;

    auto reviewMessages = [&] {
        for (const ShareSourceMessage &m : source.messages) {
            if (choices.excluded.contains(m.id)) {
                // Recorded so that leaked() can later look for the text of a message that was left
                // out.
                run.removed.append(m.content);
                continue;
            }
            ShareMessage out;
            out.role = m.role;
            if (m.name) out.name = run.reviewText(QStringLiteral("m:%1:name").arg(m.id), m.id, *m.name);
            if (choices.redacted.contains(m.id)) {
                // A redacted message keeps its role, its place and its reviewed name; only the
                // content gives way to the placeholder.
                run.removed.append(m.content);
                out.content = redactedPlaceholder();
                out.redacted = true;
            } else {
                out.content = run.reviewText(QStringLiteral("m:%1:content").arg(m.id), m.id, m.content);
            }
            doc.messages.append(out);
            // Grows in step with doc.messages, so equal indexes in both lists mean the same
            // message.
            result.messageIDs.append(m.id);
        }
    };

    // A decision carries its messages along as well; only a pack goes without.
    if (source.kind != ShareKind::agentPack) reviewMessages();
    if (source.kind == ShareKind::decision && source.decision) {
        const ShareDecision &d = *source.decision;
        ShareDecision out;
        out.executiveSummary = run.reviewText(QStringLiteral("d:summary"), d.executiveSummary);
        for (qsizetype i = 0; i < d.decisions.size(); ++i) out.decisions.append(run.reviewText(QStringLiteral("d:decision:%1").arg(i), d.decisions[i]));
        for (qsizetype i = 0; i < d.keyPoints.size(); ++i) {
            ShareKeyPoint k;
            k.point = run.reviewText(QStringLiteral("d:kp:%1:point").arg(i), d.keyPoints[i].point);
            k.raisedBy = run.reviewText(QStringLiteral("d:kp:%1:by").arg(i), d.keyPoints[i].raisedBy);
            out.keyPoints.append(k);
        }
        for (qsizetype i = 0; i < d.actionItems.size(); ++i) {
            ShareActionItem a;
            a.item = run.reviewText(QStringLiteral("d:ai:%1:item").arg(i), d.actionItems[i].item);
            a.assignee = run.reviewText(QStringLiteral("d:ai:%1:who").arg(i), d.actionItems[i].assignee);
            out.actionItems.append(a);
        }
        for (qsizetype i = 0; i < d.participants.size(); ++i) out.participants.append(run.reviewText(QStringLiteral("d:part:%1").arg(i), d.participants[i]));
        doc.decision = out;
    }
    if (source.kind == ShareKind::agentPack && source.pack) {
        const SharePackSource &p = *source.pack;
        SharePack out;
        // Agents and personas alike: an excluded one leaves its prompt among the removed values.
        auto members = [&](auto list, QString (*key)(qsizetype), const char *slot, auto &into) {
            // The index is that of the source list, not of the result. With agent 0 excluded,
            // agent 1 still has the slot "p:a:1:name", so choices made earlier keep matching.
            for (qsizetype i = 0; i < list.size(); ++i) {
                auto m = list[i];
                if (choices.excluded.contains(key(i))) {
                    run.removed.append(m.systemPrompt);
                    continue;
                }
                m.name = run.reviewText(QStringLiteral("p:%1:%2:name").arg(QLatin1String(slot)).arg(i), m.name);
                m.systemPrompt = run.reviewText(QStringLiteral("p:%1:%2:prompt").arg(QLatin1String(slot)).arg(i), m.systemPrompt);
                into.append(m);
            }
        };
        members(p.agents, &ShareReviewSource::agentKey, "a", out.agents);
        members(p.personas, &ShareReviewSource::personaKey, "q", out.personas);
        // A choice that is present wins even when blank: clearing the field leaves the description
        // out and does not bring back the source's own.
        const QString description = run.reviewText(QStringLiteral("p:description"), ShareReader::trimmedText(choices.packDescription.value_or(p.description)));
        if (!description.isEmpty()) out.description = description;
        const QString author = run.reviewText(QStringLiteral("p:author"), ShareReader::trimmedText(choices.packAuthor.value_or(p.author)));
        if (!author.isEmpty()) out.author = author;
        out.name = run.reviewText(QStringLiteral("p:name"), ShareReader::trimmedText(choices.packName.value_or(p.name)));
        if (p.team) out.team = SharePackTeam{run.reviewText(QStringLiteral("p:team:goal"), p.team->goal), p.team->turns};
        doc.pack = out;
    }
    doc.createdAt = ShareDocumentWriter::timestamp(now);

    ShareSizeMeter &meter = result.meter;
    meter.messages = doc.messages.size();
    for (const ShareMessage &m : doc.messages) meter.messageBytes += bytes(m.content);
    // Measured on the written document, names and JSON syntax included, so it must come after the
    // last field, createdAt, is set.
    meter.plaintextBytes = ShareDocumentWriter::plaintext(doc).size();

    QList<ShareReviewProblem> &problems = result.problems;
    auto add = [&](ShareReviewProblem p) {
        // Each problem is listed once, in the order found, however many messages cause it.
        if (!problems.contains(p)) problems.append(p);
    };
    // Empty once the share reader has cleaned it: such a text would make the link open for nobody.
    auto emptyWhenRead = [](const QString &s, bool singleLine) { return ShareReader::cleanedText(s, singleLine).text.isEmpty(); };
    // Checked on the reviewed title, the one that goes out.
    if (ShareReader::trimmedText(doc.title).isEmpty()) add(ShareReviewProblem::titleEmpty);
    if (bytes(doc.title) > ShareLimits::maxTitleBytes) add(ShareReviewProblem::titleTooLong);
    if (doc.notes && bytes(*doc.notes) > ShareLimits::maxNotesBytes) add(ShareReviewProblem::notesTooLong);
    if (meter.messages > ShareLimits::maxMessages) add(ShareReviewProblem::tooManyMessages);
    for (const ShareMessage &m : doc.messages)
        if (bytes(m.content) > ShareLimits::maxMessageBytes) add(ShareReviewProblem::messageTooLarge);
    if (meter.messageBytes > ShareLimits::maxTotalMessageBytes) add(ShareReviewProblem::messagesTooLarge);
    if (!ShareLimits::fitsPlaintext(meter.plaintextBytes)) add(ShareReviewProblem::documentTooLarge);
    for (const ShareMessage &m : doc.messages)
        if (m.name && bytes(*m.name) > ShareLimits::maxNameBytes) add(ShareReviewProblem::nameTooLong);
    switch (source.kind) {
    case ShareKind::transcript:
        if (doc.messages.isEmpty()) add(ShareReviewProblem::nothingSelected);
        break;
    case ShareKind::decision:
        // Without a summary there is nothing to open, and the size checks below are skipped.
        if (!doc.decision || ShareReader::trimmedText(doc.decision->executiveSummary).isEmpty()) {
            add(ShareReviewProblem::nothingSelected);
            break;
        }
        {
            const ShareDecision &d = *doc.decision;
            if (bytes(d.executiveSummary) > ShareLimits::maxSummaryBytes) add(ShareReviewProblem::fieldTooLarge);
            if (d.decisions.size() > ShareLimits::maxDecisionItems || d.keyPoints.size() > ShareLimits::maxDecisionItems
                || d.actionItems.size() > ShareLimits::maxDecisionItems || d.participants.size() > ShareLimits::maxParticipants)
                add(ShareReviewProblem::fieldTooLarge);
            bool large = false;
            for (const QString &s : d.decisions) large |= bytes(s) > ShareLimits::maxDecisionItemBytes;
            for (const ShareKeyPoint &k : d.keyPoints) large |= bytes(k.point) > ShareLimits::maxDecisionItemBytes;
            for (const ShareActionItem &a : d.actionItems) large |= bytes(a.item) > ShareLimits::maxDecisionItemBytes;
            if (large) add(ShareReviewProblem::fieldTooLarge);
        }
        break;
    case ShareKind::agentPack: {
        if (!doc.pack || (doc.pack->agents.isEmpty() && doc.pack->personas.isEmpty())) {
            add(ShareReviewProblem::nothingSelected);
            break;
        }
        const SharePack &p = *doc.pack;
        if (p.agents.size() > ShareLimits::maxAgents) add(ShareReviewProblem::tooManyAgents);
        if (p.personas.size() > ShareLimits::maxPersonas) add(ShareReviewProblem::tooManyPersonas);
        // For a pack a blank pack name, or a member whose name or prompt is blank once cleaned, is
        // reported as titleEmpty too.
        bool prompt = false, name = bytes(p.name) > ShareLimits::maxNameBytes, empty = ShareReader::trimmedText(p.name).isEmpty();
        auto member = [&](const QString &n, const QString &s) {
            prompt |= bytes(s) > ShareLimits::maxPromptBytes;
            name |= bytes(n) > ShareLimits::maxNameBytes;
            // Names are cleaned as a single line and prompts as several. A name made up of
            // invisible characters alone is not blank to the eye of trimmedText but is empty after
            // cleaning.
            empty |= emptyWhenRead(n, true) || emptyWhenRead(s, false);
        };
        for (const SharePackAgent &a : p.agents) member(a.name, a.systemPrompt);
        for (const SharePackPersona &q : p.personas) member(q.name, q.systemPrompt);
        if (prompt) add(ShareReviewProblem::promptTooLarge);
        if (name) add(ShareReviewProblem::nameTooLong);
        if ((p.description && bytes(*p.description) > ShareLimits::maxDescriptionBytes) || (p.author && bytes(*p.author) > ShareLimits::maxAuthorBytes))
            add(ShareReviewProblem::fieldTooLarge);
        if (empty) add(ShareReviewProblem::titleEmpty);
        break;
    }
    }

    QStringList kept(run.keptKinds.begin(), run.keptKinds.end());
    // A QSet has no fixed order; sorting gives equal reviews equal lists.
    std::sort(kept.begin(), kept.end());
    result.keptSecretKinds = kept;
    result.findings = std::move(run.findings);
    result.removedValues = std::move(run.removed);
    result.retainedTexts = std::move(run.retained);
    return result;
}

// Shows just enough to recognise a finding: "abcdefgh" becomes "ab•••gh", while six characters or
// fewer give bullets alone, since four shown would be most of them.
QString ShareReview::preview(const QString &text) {
    // Counted in code points, so the two characters at either end never split a surrogate pair.
    const QList<uint> s = text.toUcs4();
    static const QString bullets = QStringLiteral("\u2022\u2022\u2022");
    if (s.size() <= 6) return bullets;
    auto part = [&](qsizetype from) { return QString::fromUcs4(reinterpret_cast<const char32_t *>(s.constData() + from), 2); };
    return part(0) + bullets + part(s.size() - 2);
}

namespace {
// Gathers the string values at every depth in document order. Object keys are not collected, nor
// are numbers, booleans and null.
void collectStrings(const ShareJSONValue &v, QStringList &out) {
    switch (v.type()) {
    case ShareJSONValue::Type::string: out.append(v.text()); break;
    case ShareJSONValue::Type::array:
        for (const ShareJSONValue &e : v.arrayValue()) collectStrings(e, out);
        break;
    case ShareJSONValue::Type::object:
        // The format's fixed words are no user text.
        for (const auto &[k, e] : v.objectValue())
            if (k.bytes != "kind" && k.bytes != "role" && k.bytes != "createdAt") collectStrings(e, out);
        break;
    default: break;
    }
}
}  // namespace

// Returns the first removed value still found in the plaintext, or nothing when none is.
std::optional<QString> ShareReview::leaked(const ShareReviewResult &result, const QByteArray &plaintext) {
    // Values are looked for in the texts as a reader reads them back, so that a removed
    // "assistant" does not collide with "role":"assistant" or a key.
    const auto tree = ShareJSONParser::parse(plaintext, 64, std::numeric_limits<qint64>::max());
    QStringList values;
    if (tree) collectStrings(*tree, values);
    for (const QString &value : result.removedValues) {
        // Very short values are passed over, as they turn up in ordinary text by chance.
        if (value.size() < 8) continue;
        // A value that also stands in a text meant to go out is no leak: if a name is masked in
        // one place and kept in another, finding it is expected.
        if (std::any_of(result.retainedTexts.begin(), result.retainedTexts.end(), [&](const QString &t) { return t.contains(value); })) continue;
        if (tree) {
            if (std::any_of(values.begin(), values.end(), [&](const QString &s) { return s.contains(value); })) return value;
        } else {
            // Not our own canonical JSON: the escaped bytes anywhere count.
            QByteArray escaped;
            ShareJSONValue::writeEscapedString(value, escaped);
            if (plaintext.contains(escaped)) return value;
        }
    }
    return std::nullopt;
}

}  // namespace pellix::share
