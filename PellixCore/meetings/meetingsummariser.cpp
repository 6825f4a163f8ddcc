/*
 * Asks a model for a meeting summary and reads its reply into a MeetingSummary. summarise makes
 * one guard that serves both the system prompt's preamble and the fence around the transcript,
 * awaits the completion and hands the text to parse. parse starts from the loosest result, the
 * whole reply as the summary, and then replaces or fills fields only where the JSON holds the
 * expected type. The helpers turn absent or wrongly typed members into empty results, so one bad
 * field does not cost the others.
 */
#include "meetings/meetingsummariser.h"

#include "text/json.h"
#include "text/textutil.h"
#include "toolsafety/promptguard.h"

#include <QTextBoundaryFinder>

namespace pellix::meetings {

using text::Json;

const QString MeetingSummariser::systemPrompt = QStringLiteral(
    "You summarise meeting transcripts for the person who recorded them. Speaker labels are pause-based turns, not "
    "identities \u2014 do not invent names. Reply with ONLY a JSON object:\n"
    "{\"summary\": \"2\u20135 sentences\", \"decisions\": [\"\u2026\"], \"action_items\": [{\"title\": \"\u2026\", "
    "\"owner\": \"name or null\", \"due\": \"as said, or null\"}], \"open_questions\": [\"\u2026\"]}\n"
    "Use the transcript's own words for anything that matters (amounts, dates, names). Leave a list empty rather "
    "than padding it.");

namespace {

// Counts graphemes, so a combined character is never split. With limit 2 and "e", a combining
// accent, "b", "c" (4 units), the boundaries reached are 2 and 3, and the first 3 units come back.
QString firstCharacters(const QString &text, qsizetype limit) {
    if (text.size() <= limit) return text;  // UTF-16 units never undercount characters
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (count < limit && finder.toNextBoundary() >= 0) ++count;
    // The finder's position is -1 once it has run past the end: more units than the limit, but not
    // more characters. Then the whole text fits.
    return text.left(finder.position() < 0 ? text.size() : finder.position());
}

// Callers test is_string first; there is no fallback here for another type.
QString toText(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

QStringList textList(const Json *value) {
    QStringList out;
    if (!value || !value->is_array()) return out;
    for (const Json &element : *value) {
        if (!element.is_string()) continue;
        const QString t = toText(element).trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

// Models may write the word null as a string, so "NULL " counts as absent just like a missing key
// or a blank, while " Ana " gives "Ana".
std::optional<QString> optionalText(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const QString t = toText(*it).trimmed();
    if (t.isEmpty() || t.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return t;
}

const Json *member(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// The title stands outside the fence, so it goes through safeAttribute. The transcript is cut
// before neutralise, so the limit counts the transcript's own characters.
QString MeetingSummariser::userPrompt(const QString &title, const QString &transcript, const PromptGuard &guardRail) {
    return QStringLiteral("Meeting: ") + PromptGuard::safeAttribute(title, 200) + QStringLiteral("\n\nTranscript:\n") +
           QStringLiteral("<<<UNTRUSTED_DATA id=") + guardRail.boundary + QStringLiteral(" type=transcript>>>\n") +
           PromptGuard::neutralise(firstCharacters(transcript, transcriptLimit)) +
           QStringLiteral("\n<<<END_UNTRUSTED_DATA id=") + guardRail.boundary + QStringLiteral(">>>");
}

// The parameters are taken by value because they must live in the coroutine across the await.
QCoro::Task<MeetingSummary> MeetingSummariser::summarise(MeetingRecord record, QString providerId, QString model,
                                                         Completion completion) {
    PromptGuard guard{PromptGuard::makeBoundary()};
    const QString system = systemPrompt + QStringLiteral("\n\n") + guard.preamble();
    const QString user = userPrompt(record.title, record.transcriptText(), guard);
    auto asking = completion(providerId, model, system, user);
    const QString reply = co_await std::move(asking);
    co_return parse(reply, providerId, model);
}

MeetingSummary MeetingSummariser::parse(const QString &reply, const QString &providerId, const QString &model) {
    MeetingSummary out;
    out.rawSummary = reply;
    out.providerId = providerId;
    out.model = model;
    out.generatedAt = QDateTime::currentDateTimeUtc();
    const QString trimmed = reply.trimmed();
    out.summary = trimmed;
    // Prose or a code fence around the object is left out of the block. Each early return from
    // here on keeps the trimmed reply as the summary.
    const auto block = text::firstBalancedBlock(trimmed, u'{', u'}');
    if (!block) return out;
    // Named because the string_view below points into its buffer.
    const QByteArray utf8 = block->toUtf8();
    const auto parsed = text::readJson(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!parsed || !parsed->is_object()) return out;
    const Json &j = *parsed;
    if (const Json *summary = member(j, "summary"); summary && summary->is_string()) out.summary = toText(*summary).trimmed();
    out.decisions = textList(member(j, "decisions"));
    out.openQuestions = textList(member(j, "open_questions") ? member(j, "open_questions") : member(j, "openQuestions"));
    const Json *items = member(j, "action_items");
    // The other spelling is tried when the first is missing or is not an array.
    if (!items || !items->is_array()) items = member(j, "actionItems");
    if (items && items->is_array()) {
        for (const Json &element : *items) {
            if (element.is_object()) {
                const Json *title = member(element, "title");
                if (!title || !title->is_string()) continue;
                const QString t = text::trimmedBlanks(toText(*title));
                if (t.isEmpty()) continue;
                out.actionItems.push_back({text::makeUUIDString(), t, optionalText(element, "owner"),
                                           optionalText(element, "due"), false});
            } else if (element.is_string()) {
                // A bare string counts as a title without owner or due date.
                const QString t = toText(element);
                if (text::trimmedBlanks(t).isEmpty()) continue;
                out.actionItems.push_back({text::makeUUIDString(), t, std::nullopt, std::nullopt, false});
            }
        }
    }
    return out;
}

}  // namespace pellix::meetings
