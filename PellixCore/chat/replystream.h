#pragma once

#include "chat/streamingmessage.h"
#include "llm/llmtypes.h"
#include "platform/clock.h"

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::chat {

// The largest n (at most the tag's length - 1 and the text's length, in user-perceived
// characters) such that the text ends with the tag's first n characters; 0 when none.
int partialTagSuffixLength(const QString &text, const QString &tag);

// What the streaming loop writes on the view model. Implemented by ChatViewModel (and by tests).
class ReplyStreamTarget {
public:
    virtual ~ReplyStreamTarget() = default;
    virtual const std::optional<StreamingMessage> &streamingMessage() const = 0;
    virtual void setStreamingMessage(const StreamingMessage &message) = 0;  // one observable change
    // The message to change in place (nothing when none streams); streamingMessageChanged()
    // follows once the changes of one step are made.
    virtual StreamingMessage *editableStreamingMessage() = 0;
    virtual void streamingMessageChanged() = 0;
    virtual void setTokensPerSecond(double speed) = 0;                     // stored only on change
    virtual void setStreamTokenCount(qint64 count) = 0;
    virtual qint64 streamTokenCount() const = 0;
    virtual std::optional<qint64> streamStartTimeMs() const = 0;  // ms since 1970
};

// The state of one turn's streaming loop, fed one event at a time; synchronous, so the turn
// owns every await, the cancellation checks and the tool stage.
class ReplyStreamState {
public:
    static constexpr qint64 refreshIntervalMs = 150;
    static constexpr qint64 minimumSpeedElapsedMs = 500;
    // The most one reply (its text and thinking, all passes, in UTF-16 units) may hold: far
    // above any model's output limit, so only a runaway server reaches it.
    static constexpr qint64 defaultMaxReplyLength = 4'000'000;

    // last refresh = now
    explicit ReplyStreamState(std::shared_ptr<const platform::Clock> clock,
                              qint64 maxReplyLength = defaultMaxReplyLength);

    // cutOff: the event would take the reply past its cap; what of its thinking and text fits
    // was used (cut between characters), and the caller ends the pass with cutOffPass (then
    // endPass).
    enum class Step { next, endPass, cutOff };

    // A new pass: no fragments, images or held-back text; the last pass's counts are added up.
    void beginPass();
    // One event of the stream; endPass when the pass ends here (the caller then calls endPass).
    Step handle(const llm::LLMEvent &event, ReplyStreamTarget &target);
    // A stream that failed: "\n\n[Error: <description>]" into the pass text; endPass follows.
    void failPass(const QString &description, ReplyStreamTarget &target);
    // A stream whose connection closed before the provider finished: a notice into the pass
    // text, and the turn is marked interrupted; endPass follows.
    void interruptedPass(ReplyStreamTarget &target);
    // A reply that reached its cap: ends like an interrupted one, and no tool of the pass runs.
    void cutOffPass(ReplyStreamTarget &target);
    // Flushes the held-back text and writes the whole text (and the collected images).
    void endPass(ReplyStreamTarget &target);

    // The pass's tool calls by position, nameless ones left out; after a failed pass only those
    // whose arguments arrived whole (a JSON object).
    std::vector<llm::LLMToolCall> executableCalls() const;

    const QString &passText() const { return m_passText; }
    // The pass's visible text so far, a partial tag held back outside a block included.
    QString visibleSoFar() const { return m_insideThink ? m_passText : m_passText + m_heldBack; }
    void clearPassText() { m_passText.clear(); }
    // The finished passes with their tool markers; the tool stage appends to it.
    QString &replyText() { return m_replyText; }
    const QString &replyText() const { return m_replyText; }
    const QString &thinkingText() const { return m_thinkingText; }
    // Pictures received since the last refresh wrote them to the message.
    const QList<store::ChatAttachment> &pendingImages() const { return m_images; }
    const llm::CacheUsage &cacheTotals() const { return m_cacheTotals; }
    // Some pass of this turn was cut off: the reply is partial, never a finished answer.
    bool wasInterrupted() const { return m_interrupted; }

private:
    class Draft;
    // Appends the delta's visible part to the pass text and its thinking to the thinking text;
    // whether any visible text came out.
    bool splitThinkTags(const QString &delta, Draft &draft);
    void flushHeldBack();

    // Token counts: an event's are its request's so far, so a pass keeps the last of each kind
    // and the reply adds up its passes.
    struct Counts {
        std::optional<qint64> prompt, completion, total;
    };
    Counts m_earlierPasses;
    Counts m_thisPass;

    std::shared_ptr<const platform::Clock> m_clock;
    qint64 m_maxReplyLength;
    QString m_passText;
    QString m_replyText;
    QString m_thinkingText;
    QString m_heldBack;
    bool m_insideThink = false;
    std::map<qint64, llm::LLMToolCall> m_fragments;
    qint64 m_fragmentLength = 0;  // units of the fragments' ids, names and arguments
    QList<store::ChatAttachment> m_images;
    llm::CacheUsage m_cacheTotals;
    qint64 m_lastRefreshMs = 0;
    bool m_passFailed = false;
    bool m_interrupted = false;
};

}  // namespace pellix::chat
