#include "chat/replystream.h"

#include "chat/chatcopy.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>

namespace pellix::chat {

namespace {

const QString openTag = QStringLiteral("<think>");
const QString closeTag = QStringLiteral("</think>");

struct TagSuffix {
    int characters = 0;
    qsizetype units = 0;
};

bool isPrintableAscii(QStringView s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

// Code-unit length of the tag's first 1, 2, ... characters.
QVarLengthArray<qsizetype, 16> characterEnds(QStringView tag) {
    QVarLengthArray<qsizetype, 16> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tag.data(), int(tag.size()));
    for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) ends.append(pos);
    return ends;
}

// Whether a user-perceived character starts at pos. Between two ASCII units (other than CR LF)
// there always is a boundary, which spares the finder on the usual path.
bool startsCharacter(QStringView text, qsizetype pos) {
    if (pos <= 0 || pos >= text.size()) return true;
    const char16_t before = text[pos - 1].unicode();
    const char16_t at = text[pos].unicode();
    if (before < 0x80 && at < 0x80) return !(before == u'\r' && at == u'\n');
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    finder.setPosition(int(pos));
    return finder.isAtBoundary();
}

// The longest proper prefix of the tag, in characters, that the text ends with.
TagSuffix partialTagSuffix(QStringView text, QStringView tag) {
    if (text.isEmpty() || tag.isEmpty()) return {};
    if (isPrintableAscii(tag)) {
        // One unit per character: try the earliest start (the longest prefix) first.
        for (qsizetype start = std::max<qsizetype>(0, text.size() - (tag.size() - 1)); start < text.size(); ++start) {
            if (text[start] != tag[0]) continue;
            const qsizetype units = text.size() - start;
            if (text.sliced(start) == tag.first(units) && startsCharacter(text, start)) return {int(units), units};
        }
        return {};
    }
    const auto ends = characterEnds(tag);
    for (int n = int(ends.size()) - 1; n >= 1; --n) {
        const qsizetype units = ends[n - 1];
        if (units > text.size()) continue;
        const qsizetype start = text.size() - units;
        if (text.sliced(start) != tag.first(units)) continue;
        // The match must be whole characters of the text, so a surrogate pair or a cluster is
        // never split between visible and held-back text.
        if (!startsCharacter(text, start)) continue;
        return {n, units};
    }
    return {};
}

// The most units of text, at most limit, that end between two user-perceived characters. The
// finder reads a window around the cut only, so a huge delta costs no more than a small one.
qsizetype characterCut(QStringView text, qsizetype limit) {
    if (limit >= text.size()) return text.size();
    if (limit <= 0) return 0;
    const char16_t before = text[limit - 1].unicode();
    const char16_t at = text[limit].unicode();
    if (before < 0x80 && at < 0x80 && !(before == u'\r' && at == u'\n')) return limit;
    constexpr qsizetype window = 256;
    const qsizetype start = std::max<qsizetype>(0, limit - window);
    const QStringView around = text.sliced(start, std::min(text.size(), limit + 32) - start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around.data(), int(around.size()));
    finder.setPosition(int(limit - start));
    const qsizetype cut = finder.isAtBoundary() ? limit - start : finder.toPreviousBoundary();
    if (cut > 0 || start == 0) return start + std::max<qsizetype>(cut, 0);
    // A cluster longer than the window: at least never half a surrogate pair.
    return QChar::isHighSurrogate(before) && QChar::isLowSurrogate(at) ? limit - 1 : limit;
}

std::optional<qint64> addCount(const std::optional<qint64> &current, const std::optional<qint64> &delta) {
    if (!delta) return current;
    const qint64 a = current.value_or(0);
    const qint64 b = *delta;
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        sum = b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

bool isWholeArguments(const QString &arguments) {
    if (arguments.trimmed().isEmpty()) return true;  // no arguments read as "{}"
    const auto parsed = text::parseJson(arguments.toUtf8());
    return parsed && parsed->is_object();
}

}  // namespace

// Changes the streaming message in place and announces them once, so one event is one
// observable change; nothing is written when there is no message.
class ReplyStreamState::Draft {
public:
    explicit Draft(ReplyStreamTarget &target) : m_target(target) {}

    const StreamingMessage *current() const {
        const auto &message = m_target.streamingMessage();
        return message ? &*message : nullptr;
    }
    StreamingMessage *edit() {
        StreamingMessage *message = m_target.editableStreamingMessage();
        if (message) m_changed = true;
        return message;
    }
    // isThinking turns on at once.
    void markThinking() {
        if (const StreamingMessage *message = current(); message && !message->isThinking) edit()->isThinking = true;
    }
    void commit() {
        if (m_changed) m_target.streamingMessageChanged();
        m_changed = false;
    }

private:
    ReplyStreamTarget &m_target;
    bool m_changed = false;
};

namespace {

// A shown text only ever grows at its end (reply and pass text, the thinking text), so it
// catches up by appending what is new: the cost of a refresh does not grow with the reply.
void catchUp(QString &shown, const QString &head, const QString &tail = {}) {
    const qsizetype have = shown.size();
    if (have > head.size() + tail.size()) {
        shown = head + tail;
        return;
    }
    if (have < head.size()) {
        // Views, never the strings: appending a string to an empty one would share its buffer.
        shown.append(QStringView(head).sliced(have));
        shown.append(QStringView(tail));
    } else {
        shown.append(QStringView(tail).sliced(have - head.size()));
    }
}

}  // namespace

int partialTagSuffixLength(const QString &text, const QString &tag) {
    return partialTagSuffix(text, tag).characters;
}

ReplyStreamState::ReplyStreamState(std::shared_ptr<const platform::Clock> clock, qint64 maxReplyLength)
    : m_clock(std::move(clock)), m_maxReplyLength(maxReplyLength), m_lastRefreshMs(m_clock->nowMs()) {}

void ReplyStreamState::beginPass() {
    m_earlierPasses = {addCount(m_earlierPasses.prompt, m_thisPass.prompt),
                       addCount(m_earlierPasses.completion, m_thisPass.completion),
                       addCount(m_earlierPasses.total, m_thisPass.total)};
    m_thisPass = {};
    m_fragments.clear();
    m_fragmentLength = 0;
    m_images.clear();
    m_heldBack.clear();
    m_passFailed = false;
}

ReplyStreamState::Step ReplyStreamState::handle(const llm::LLMEvent &event, ReplyStreamTarget &target) {
    // The cap covers everything the reply keeps: texts of every pass, thinking, tool fragments.
    qint64 fragments = 0;
    if (event.toolCalls())
        for (const auto &call : *event.toolCalls()) fragments += call.id.size() + call.name.size() + call.arguments.size();
    const qint64 texts = event.tokenDelta.size() + (event.thinkingDelta() ? event.thinkingDelta()->size() : 0);
    const qint64 held =
        m_replyText.size() + m_passText.size() + m_heldBack.size() + m_thinkingText.size() + m_fragmentLength;
    if (held + texts + fragments > m_maxReplyLength) {
        // What fits is kept, cut between characters: thinking first, then text. The event's
        // tool fragments go (a cut-off pass runs no tool).
        qint64 room = std::max<qint64>(0, m_maxReplyLength - held);
        llm::LLMEvent fitting;
        if (const auto &thinking = event.thinkingDelta(); thinking && !thinking->isEmpty() && room > 0) {
            const qsizetype kept = characterCut(*thinking, room);
            fitting.extra().thinkingDelta = thinking->first(kept);
            room -= kept;
        }
        fitting.tokenDelta = event.tokenDelta.first(characterCut(event.tokenDelta, room));
        if (!fitting.tokenDelta.isEmpty() || fitting.thinkingDelta()) handle(fitting, target);
        return Step::cutOff;
    }
    m_fragmentLength += fragments;

    Draft draft(target);

    // A retry notice is all this event says.
    if (event.retryNotice()) {
        if (StreamingMessage *message = draft.edit()) message->retryNotice = event.retryNotice()->message();
        draft.commit();
        return Step::next;
    }

    if (event.toolCalls()) {
        for (size_t i = 0; i < event.toolCalls()->size(); ++i) {
            const llm::LLMToolCall &fragment = (*event.toolCalls())[i];
            auto [entry, inserted] = m_fragments.try_emplace(qint64(i), fragment);
            if (inserted) continue;
            entry->second.name += fragment.name;
            entry->second.arguments += fragment.arguments;
            if (entry->second.id.isEmpty()) entry->second.id = fragment.id;
        }
    }

    if (event.thinkingDelta() && !event.thinkingDelta()->isEmpty()) {
        m_thinkingText += *event.thinkingDelta();
        draft.markThinking();
    }

    const bool visibleText = splitThinkTags(event.tokenDelta, draft);
    if (visibleText) target.setStreamTokenCount(target.streamTokenCount() + 1);

    if (event.inlineImages())
        for (const llm::InlineImage &image : *event.inlineImages())
            m_images.append(store::ChatAttachment(text::makeUUIDString(), std::nullopt, image.mimeType, image.base64Data,
                                                  std::nullopt));

    if (event.promptTokens() || event.completionTokens() || event.totalTokens()) {
        if (event.promptTokens()) m_thisPass.prompt = event.promptTokens();
        if (event.completionTokens()) m_thisPass.completion = event.completionTokens();
        if (event.totalTokens()) m_thisPass.total = event.totalTokens();
        if (StreamingMessage *message = draft.edit()) {
            message->promptTokens = addCount(m_earlierPasses.prompt, m_thisPass.prompt);
            message->completionTokens = addCount(m_earlierPasses.completion, m_thisPass.completion);
            message->totalTokens = addCount(m_earlierPasses.total, m_thisPass.total);
        }
    }
    // The sum goes through CacheUsage's constructor, which keeps the totals within bounds.
    if (event.cacheUsage()) m_cacheTotals = m_cacheTotals + *event.cacheUsage();

    const qint64 now = m_clock->nowMs();
    if (now - m_lastRefreshMs > refreshIntervalMs) {
        m_lastRefreshMs = now;
        if (StreamingMessage *message = draft.edit()) {
            catchUp(message->content, m_replyText, m_passText);
            catchUp(message->thinkingContent, m_thinkingText);
            message->retryNotice.reset();
            if (visibleText && !m_insideThink) message->isThinking = false;
            message->inlineImages.append(m_images);
            m_images.clear();
        }
        draft.commit();
        const qint64 elapsed = now - target.streamStartTimeMs().value_or(now);
        const double speed =
            elapsed > minimumSpeedElapsedMs ? double(target.streamTokenCount()) / (double(elapsed) / 1000.0) : 0.0;
        target.setTokensPerSecond(speed);
    } else {
        draft.commit();
    }

    return event.isStop ? Step::endPass : Step::next;
}

// Works only on the held-back text and the delta, never on what came before.
bool ReplyStreamState::splitThinkTags(const QString &delta, Draft &draft) {
    if (delta.isEmpty() && m_heldBack.isEmpty()) return false;
    const QString working = m_heldBack.isEmpty() ? delta : m_heldBack + delta;
    m_heldBack.clear();
    QStringView rest(working);
    qsizetype visible = 0;
    while (!rest.isEmpty()) {
        const QString &tag = m_insideThink ? closeTag : openTag;
        QString &sink = m_insideThink ? m_thinkingText : m_passText;
        const qsizetype found = rest.indexOf(tag);
        if (found >= 0) {
            sink += rest.first(found);
            if (!m_insideThink) {
                visible += found;
                draft.markThinking();
            }
            rest = rest.sliced(found + tag.size());
            m_insideThink = !m_insideThink;
            continue;
        }
        const qsizetype kept = partialTagSuffix(rest, tag).units;
        sink += rest.first(rest.size() - kept);
        if (!m_insideThink) visible += rest.size() - kept;
        m_heldBack = rest.last(kept).toString();
        break;
    }
    return visible > 0;
}

void ReplyStreamState::flushHeldBack() {
    if (m_heldBack.isEmpty()) return;
    (m_insideThink ? m_thinkingText : m_passText) += m_heldBack;
    m_heldBack.clear();
}

void ReplyStreamState::failPass(const QString &description, ReplyStreamTarget &) {
    // What arrived before the failure stays in front of its notice.
    flushHeldBack();
    m_passText += QStringLiteral("\n\n") + ChatCopy::errorNote(description);
    m_passFailed = true;
}

void ReplyStreamState::interruptedPass(ReplyStreamTarget &) {
    flushHeldBack();
    m_passText += ChatCopy::cutOffNotice();
    m_passFailed = true;
    m_interrupted = true;
}

void ReplyStreamState::cutOffPass(ReplyStreamTarget &target) {
    interruptedPass(target);
    m_fragments.clear();
    m_fragmentLength = 0;
}

void ReplyStreamState::endPass(ReplyStreamTarget &target) {
    flushHeldBack();
    Draft draft(target);
    if (StreamingMessage *message = draft.edit()) {
        catchUp(message->content, m_replyText, m_passText);
        message->inlineImages.append(m_images);
        m_images.clear();
    }
    draft.commit();
}

std::vector<llm::LLMToolCall> ReplyStreamState::executableCalls() const {
    std::vector<llm::LLMToolCall> calls = llm::LLMToolCall::executable(m_fragments);
    // A failed stream may have cut a call's arguments short: such a call is never run.
    if (m_passFailed) std::erase_if(calls, [](const llm::LLMToolCall &call) { return !isWholeArguments(call.arguments); });
    return calls;
}

}  // namespace pellix::chat
