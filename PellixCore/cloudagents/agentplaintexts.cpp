/*
 * Checks a JSON payload and turns it into result or proposal content, or says why it cannot. Both
 * parsers first go through readHead, which settles the object shape, the version and the run, and
 * only then read their own fields. A bad required field or an exceeded limit refuses the whole
 * payload, while some optional fields are passed over when malformed. No state is kept between
 * calls.
 */
#include "cloudagents/agentplaintexts.h"

#include "account/plusapiclient.h"
#include "text/syncjson.h"

namespace pellix::cloudagents {

using text::SyncJSON;

qsizetype scalarCount(const std::string &utf8) {
    qsizetype n = 0;
    // UTF-8 continuation bytes are 10xxxxxx and are skipped, so a scalar counts once, at its lead
    // byte: "é" is C3 A9 and counts 1.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

qsizetype scalarCount(const QString &text) {
    qsizetype n = 0;
    // A surrogate pair counts at its high half only, so an emoji of two UTF-16 units is one scalar
    // here, as in the UTF-8 overload.
    for (QChar c : text)
        if (!c.isLowSurrogate()) ++n;
    return n;
}

namespace AgentPlaintexts {

namespace {

enum class Head { ok, newer, refused };

// Steps shared by both payloads: an object, "v" 1 and the expected run.
Head readHead(const QByteArray &payload, const QString &expectedRun, std::optional<SyncJSON> &root, QString &runId) {
    auto parsed = SyncJSON::parse(payload);
    if (!parsed || !parsed->isObject()) return Head::refused;
    const SyncJSON *v = (*parsed)["v"];
    if (!v || v->kind() != SyncJSON::Kind::integer) return Head::refused;
    // The version is judged before the run, so a payload with v 2 gives newer even when its runId
    // is missing or different.
    if (v->asInt() != 1) return Head::newer;
    const SyncJSON *run = (*parsed)["runId"];
    if (!run || !run->stringValue()) return Head::refused;
    runId = QString::fromStdString(*run->stringValue()).toLower();
    if (runId != expectedRun.toLower()) return Head::refused;
    // The root is handed over only once every check has passed; the parsers dereference it only
    // after ok.
    root = std::move(*parsed);
    return Head::ok;
}

template <class C>
AgentPlaintextOutcome<C> outcome(typename AgentPlaintextOutcome<C>::Kind k) {
    return {k, std::nullopt};
}

}  // namespace

AgentPlaintextOutcome<AgentResultContent> parseResult(const QByteArray &payload, const QString &recordId) {
    using O = AgentPlaintextOutcome<AgentResultContent>;
    std::optional<SyncJSON> root;
    AgentResultContent content;
    const Head head = readHead(payload, recordId, root, content.runId);
    if (head == Head::newer) return outcome<AgentResultContent>(O::Kind::needsNewerVersion);
    if (head == Head::refused) return outcome<AgentResultContent>(O::Kind::refused);

    const SyncJSON *text = (*root)["text"];
    if (!text || !text->stringValue() || scalarCount(*text->stringValue()) > resultTextMaxChars)
        return outcome<AgentResultContent>(O::Kind::refused);
    content.text = QString::fromStdString(*text->stringValue());

    if (const SyncJSON *sources = (*root)["sources"]) {
        if (!sources->arrayValue() || qsizetype(sources->asArray().size()) > sourcesMax)
            return outcome<AgentResultContent>(O::Kind::refused);
        for (const SyncJSON &s : sources->asArray()) {
            const SyncJSON *url = s[std::string_view("url")];
            // A source without a string url is skipped, not refused, though it has already counted
            // towards sourcesMax.
            if (!url || !url->stringValue()) continue;
            const SyncJSON *title = s["title"];
            content.sources.append({QString::fromStdString(*url->stringValue()),
                                    title && title->stringValue() ? QString::fromStdString(*title->stringValue())
                                                                  : QString()});
        }
    }
    // jobId and finishedAt are extras: a wrong type leaves them unset and the result still parses.
    if (const SyncJSON *job = (*root)["jobId"]; job && job->stringValue())
        content.jobId = QString::fromStdString(*job->stringValue());
    if (const SyncJSON *fin = (*root)["finishedAt"]; fin && fin->stringValue())
        content.finishedAt = account::PlusAPIClient::parseDate(QString::fromStdString(*fin->stringValue()));
    return {O::Kind::ok, std::move(content)};
}

AgentPlaintextOutcome<AgentProposalContent> parseProposal(const QByteArray &payload, const QString &runId) {
    using O = AgentPlaintextOutcome<AgentProposalContent>;
    std::optional<SyncJSON> root;
    AgentProposalContent content;
    const Head head = readHead(payload, runId, root, content.runId);
    if (head == Head::newer) return outcome<AgentProposalContent>(O::Kind::needsNewerVersion);
    if (head == Head::refused) return outcome<AgentProposalContent>(O::Kind::refused);

    const SyncJSON *title = (*root)["title"];
    if (!title || !title->stringValue()) return outcome<AgentProposalContent>(O::Kind::refused);
    content.title = QString::fromStdString(*title->stringValue());
    // Trimming serves the blank test only. The limit counts outer spaces too, so 119 letters and
    // two spaces are refused.
    if (content.title.trimmed().isEmpty() || scalarCount(*title->stringValue()) > titleMaxChars)
        return outcome<AgentProposalContent>(O::Kind::refused);
    // A missing detail stays empty, but one that is present and not a string, or too long, refuses
    // the proposal.
    if (const SyncJSON *detail = (*root)["detail"]) {
        if (!detail->stringValue() || scalarCount(*detail->stringValue()) > detailMaxChars)
            return outcome<AgentProposalContent>(O::Kind::refused);
        content.detail = QString::fromStdString(*detail->stringValue());
    }
    return {O::Kind::ok, std::move(content)};
}

}  // namespace AgentPlaintexts

}  // namespace pellix::cloudagents
