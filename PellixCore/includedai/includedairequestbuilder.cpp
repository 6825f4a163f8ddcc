/*
 * Turns a general chat request into the text-only form the provider takes, and collects notes on
 * whatever was left out or cut. Both builders share the message conversion and the temperature
 * bounds; only build() applies size limits. It settles the system text first, then the number of
 * messages, then the length of each, then the total, because each step relies on the sizes the one
 * before has left. The notes become lines of text through noteLine, with the wording supplied by a
 * function such as noteText.
 */
#include "includedai/includedairequestbuilder.h"

#include "text/textutil.h"

#include <algorithm>
#include <cmath>

namespace pellix::includedai {

QString IncludedAIRequestNotes::rawValue(IncludedAIRequestNote note) {
    switch (note) {
    case IncludedAIRequestNote::olderMessagesLeftOut: return QStringLiteral("olderMessagesLeftOut");
    case IncludedAIRequestNote::messageShortened: return QStringLiteral("messageShortened");
    case IncludedAIRequestNote::imagesNotSent: return QStringLiteral("imagesNotSent");
    }
    return {};
}

std::optional<IncludedAIRequestNote> IncludedAIRequestNotes::fromRawValue(const QString &text) {
    for (const auto note : allCases())
        if (rawValue(note) == text) return note;
    return std::nullopt;
}

// The order here is the order in which noteLine prints. A note missing from this list would be
// neither recognised by fromRawValue nor printed.
const QList<IncludedAIRequestNote> &IncludedAIRequestNotes::allCases() {
    static const QList<IncludedAIRequestNote> cases = {IncludedAIRequestNote::olderMessagesLeftOut,
                                                       IncludedAIRequestNote::messageShortened,
                                                       IncludedAIRequestNote::imagesNotSent};
    return cases;
}

namespace {

const QString imageSentence = QStringLiteral("\n\n[An image was attached but is not available to this model.]");

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

// The messages in order, converted; blank ones left out.
std::vector<AIChatMessage> convertMessages(const llm::LLMRequest &request, IncludedAIRequestNoteSet &notes) {
    std::vector<AIChatMessage> out;
    out.reserve(request.messages.size());
    for (size_t i = 0; i < request.messages.size(); ++i) {
        const llm::LLMMessage &message = request.messages[i];
        // A tool result travels as user text, so the label is what tells it apart from the
        // person's own words. It also keeps an empty result from being dropped as blank.
        QString text = message.role == u"tool"
                           ? QStringLiteral("[Tool Result: ") + message.toolName.value_or(QStringLiteral("tool")) +
                                 QStringLiteral("]\n") + message.content
                           : message.content;
        const QString role = message.role == u"assistant" ? QStringLiteral("assistant")
                             : message.role == u"system"  ? QStringLiteral("system")
                                                          : QStringLiteral("user");
        // Only the request's last message, and only from the user, gets the image sentence and
        // note. This runs before the blank test, so a message holding just an image survives as
        // that sentence.
        if (i + 1 == request.messages.size() && message.role == u"user" && message.attachments) {
            const bool hasImage = std::any_of(message.attachments->begin(), message.attachments->end(),
                                              [](const llm::LLMAttachment &a) { return a.mimeType.startsWith(u"image/"); });
            if (hasImage) {
                notes.insert(IncludedAIRequestNote::imagesNotSent);
                text = text.trimmed() + imageSentence;
            }
        }
        if (isBlank(text)) continue;
        out.push_back(AIChatMessage{role, std::move(text)});
    }
    return out;
}

std::optional<double> boundedTemperature(const llm::LLMRequest &request) {
    if (!request.generation || !request.generation->temperature) return std::nullopt;
    const double t = *request.generation->temperature;
    // NaN needs its own test, because std::min(NaN, 2.0) would return NaN. So -1 and NaN give 0,
    // and 3 gives 2.
    if (std::isnan(t) || t < 0) return 0.0;
    return std::min(t, 2.0);
}

}  // namespace

IncludedAIBuiltRequest IncludedAIRequestBuilder::build(const llm::LLMRequest &request, const AILimits &limits) {
    // The limits passed in can only tighten the built-in ones, never raise them.
    const qint64 maxCount = std::min<qint64>(limits.maxMessages, IncludedAI::maxMessages);
    const qint64 maxLength = std::min<qint64>(limits.maxMessageChars, IncludedAI::maxMessageChars);
    const qint64 maxTotal = std::min<qint64>(limits.maxInputChars, IncludedAI::maxTotalChars);
    const qint64 maxReply = std::min<qint64>(limits.maxOutputTokens, IncludedAI::maxOutputTokens);
    IncludedAIRequestNoteSet notes;

    std::optional<QString> system;
    qint64 systemLength = 0;
    if (request.systemPrompt && !isBlank(*request.systemPrompt)) {
        system = *request.systemPrompt;
        systemLength = text::graphemeCount(*system);
        if (systemLength > maxSystemChars) {
            system = text::graphemePrefix(*system, maxSystemChars);
            systemLength = maxSystemChars;
            notes.insert(IncludedAIRequestNote::messageShortened);
        }
        // A system text that fills the total alone would push every request past the server's
        // own limit: keep room for one character of conversation.
        if (systemLength >= maxTotal) {
            notes.insert(IncludedAIRequestNote::messageShortened);
            // With a total of 100 and a system text of 150, 99 characters stay and one is left for
            // the conversation. With a total of 1 nothing would remain, so the system text is
            // dropped altogether.
            systemLength = maxTotal - 1;
            if (systemLength > 0) {
                system = text::graphemePrefix(*system, systemLength);
            } else {
                system.reset();
                systemLength = 0;
            }
        }
    }

    std::vector<AIChatMessage> messages = convertMessages(request, notes);

    // The system text takes one place: a limit of 20 leaves 19 for the conversation. At least one
    // message is kept, and the newest ones win.
    const qint64 keep = std::max<qint64>(system ? maxCount - 1 : maxCount, 1);
    if (qint64(messages.size()) > keep) {
        messages.erase(messages.begin(), messages.end() - keep);
        notes.insert(IncludedAIRequestNote::olderMessagesLeftOut);
    }

    // Runs parallel to messages, so it is filled only after the oldest have been erased; nothing
    // may be removed from messages between here and the loop below.
    std::vector<qint64> lengths;
    lengths.reserve(messages.size());
    qint64 total = systemLength;
    for (AIChatMessage &message : messages) {
        qint64 length = text::graphemeCount(message.content);
        if (length > maxLength) {
            message.content = text::graphemePrefix(message.content, maxLength);
            length = maxLength;
            notes.insert(IncludedAIRequestNote::messageShortened);
        }
        lengths.push_back(length);
        total += length;
    }

    size_t first = 0;
    // Drops from the oldest end until the total fits. With a total of 100, a system text of 20 and
    // messages of 50, 40 and 30, the sum of 140 falls to 90 once the first goes.
    while (total > maxTotal && first < messages.size()) {
        if (messages.size() - first >= 2) {
            total -= lengths[first];
            ++first;
            notes.insert(IncludedAIRequestNote::olderMessagesLeftOut);
            continue;
        }
        // The last message is cut, not dropped: beside a system text of 20 in a total of 100, one
        // of 95 keeps 80 characters.
        const qint64 room = std::max<qint64>(maxTotal - systemLength, 1);
        messages[first].content = text::graphemePrefix(messages[first].content, room);
        notes.insert(IncludedAIRequestNote::messageShortened);
        // total is not lowered by the cut, so without this break the loop would never end.
        break;
    }

    AIChatRequest built;
    if (system) built.messages.push_back(AIChatMessage{QStringLiteral("system"), *system});
    built.messages.insert(built.messages.end(), std::make_move_iterator(messages.begin() + qsizetype(first)),
                          std::make_move_iterator(messages.end()));
    // Reached when there is no system text and every message was blank; a single space keeps the
    // list from being empty.
    if (built.messages.empty()) built.messages.push_back(AIChatMessage{QStringLiteral("user"), QStringLiteral(" ")});
    built.temperature = boundedTemperature(request);
    qint64 wanted = request.generation && request.generation->maxTokens ? *request.generation->maxTokens
                                                                         : IncludedAI::defaultOutputTokens;
    // Zero or a negative wish becomes 1 before the upper limit applies. With a limit of 1000, a
    // wish of 5000 gives 1000.
    wanted = std::max<qint64>(wanted, 1);
    built.maxTokens = int(std::min(wanted, maxReply));
    return IncludedAIBuiltRequest{std::move(built), std::move(notes)};
}

// Nothing is shortened or left out for size here, and the token wish passes through unchanged, so
// imagesNotSent is the only note that can arise.
IncludedAIDeviceRequest IncludedAIRequestBuilder::buildForDevice(const llm::LLMRequest &request) {
    IncludedAIDeviceRequest out;
    if (request.systemPrompt && !isBlank(*request.systemPrompt)) out.system = *request.systemPrompt;
    out.messages = convertMessages(request, out.notes);
    out.temperature = boundedTemperature(request);
    if (request.generation) out.maxTokens = request.generation->maxTokens;
    return out;
}

std::optional<QString> IncludedAIRequestBuilder::noteLine(const IncludedAIRequestNoteSet &notes,
                                                          const std::function<QString(IncludedAIRequestNote)> &text) {
    if (notes.empty()) return std::nullopt;
    QStringList lines;
    for (const auto note : IncludedAIRequestNotes::allCases())
        if (notes.contains(note)) lines << QLatin1Char('*') + text(note) + QLatin1Char('*');
    // The closing blank line sets the notes apart from text placed after them: two notes give
    // "*A*\n*B*\n\n".
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

QString IncludedAIRequestBuilder::noteText(IncludedAIRequestNote note) {
    switch (note) {
    case IncludedAIRequestNote::olderMessagesLeftOut:
        return QStringLiteral("Older messages were left out of this request to fit Pellix Included's size limit.");
    case IncludedAIRequestNote::messageShortened:
        return QStringLiteral("A very long message was shortened to fit Pellix Included's size limit.");
    case IncludedAIRequestNote::imagesNotSent:
        return QStringLiteral("Pellix Included reads text only, so the image was not sent and this reply cannot see it.");
    }
    return {};
}

}  // namespace pellix::includedai
