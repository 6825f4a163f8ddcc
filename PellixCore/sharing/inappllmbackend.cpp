/*
 * Answers chat requests in the chat completions format with a language model client of the
 * application. chat turns the body into an LLMRequest through readRequest and has eventsOnMain run
 * the client on the main thread, with a channel carrying the events back. From those events it
 * builds either one JSON object after the generation has ended or a stream of server-sent events
 * written by a task that outlives the call. Model names cross from the main thread through a
 * channel in the same way.
 */
#include "sharing/inappllmbackend.h"

#include "async/racetimeout.h"
#include "async/taskhandle.h"
#include "budget/aiconsentmanager.h"
#include "sharing/sharingcopy.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QDateTime>

#include <stdexcept>

namespace pellix::sharing {

using Json = nlohmann::json;

namespace {

// Holds the latest token counts: an event carrying both replaces the earlier value, and one
// lacking either changes nothing. 12 prompt and 30 completion tokens give a total of 42. Without
// any counts the value stays unset and the replies leave usage out.
struct Usage {
    std::optional<Json> value;
    void update(const llm::LLMEvent &event) {
        if (!event.promptTokens() || !event.completionTokens()) return;
        const qint64 prompt = *event.promptTokens(), completion = *event.completionTokens();
        value = Json{{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}};
    }
};

QByteArray sseChunk(const Json &object) {
    QByteArray json;
    try {
        json = QByteArray::fromStdString(text::writeCompactJson(object, {.escapeSlashes = false}));
    } catch (const std::exception &) {
        // An object that cannot be written becomes an empty one, so the event keeps its form and
        // the stream goes on. The blank line after the data is what ends a server-sent event.
        json = "{}";
    }
    return "data: " + json + "\n\n";
}

// The client's events, read on the main thread and handed to the caller's thread. A
// generation still running at the limit is stopped and the stream fails.
async::AsyncStream<llm::LLMEvent> eventsOnMain(std::shared_ptr<llm::LLMClient> client, llm::LLMRequest request,
                                               std::chrono::milliseconds limit) {
    auto [sender, events] = async::AsyncChannel<llm::LLMEvent>::make();
    async::spawnOnMain([client = std::move(client), request = std::move(request), sender = std::move(sender),
                        limit](std::stop_token) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            // Captures by reference, so client, request and sender in the enclosing coroutine must
            // stay alive for as long as this runs.
            std::function<QCoro::Task<void>(std::stop_token)> generate = [&](std::stop_token stop) -> QCoro::Task<void> {
                auto stream = client->stream(request, QString());
                for (;;) {
                    auto event = co_await stream.next(stop);
                    // A reader that has gone away ends the loop like a finished stream and does
                    // not count as a failure.
                    if (!event || sender.consumerGone()) break;
                    if (!sender.send(std::move(*event))) break;
                }
            };
            // The limit covers the generation as a whole, not the wait between two events. The
            // race takes the sender's stop token, which ties the generation to the channel instead
            // of to the spawned task.
            auto race = async::raceTimeout<void>(limit, std::move(generate), sender.stopToken());
            const bool inTime = co_await std::move(race);
            if (!inTime) failure = std::make_exception_ptr(HandoffBackendError(SharingCopy::generationTooLong()));
        } catch (...) {
            failure = std::current_exception();
        }
        // Completion, time limit and exception all arrive here, so the channel is closed in each
        // case and the reader is not left waiting.
        finishChannel(sender, failure);
    });
    return std::move(events);
}

}  // namespace

InAppLLMBackend::InAppLLMBackend(std::shared_ptr<llm::LLMClient> client, ModelNames modelNames,
                                 std::chrono::milliseconds limit)
    : m_client(std::move(client)), m_modelNames(std::move(modelNames)), m_limit(limit) {}

std::shared_ptr<InAppLLMBackend> InAppLLMBackend::make(std::shared_ptr<llm::LLMClient> client, ModelNames modelNames,
                                                       std::chrono::milliseconds limit) {
    // Only clients whose provider id is listed as local are accepted. Others, and a null client,
    // give a null pointer that the caller has to check for; the constructor itself does not test
    // this.
    if (!client || !budget::AIConsentManager::localProviderIds().contains(client->providerId())) return nullptr;
    return std::make_shared<InAppLLMBackend>(std::move(client), std::move(modelNames), limit);
}

QCoro::Task<QStringList> InAppLLMBackend::listModels() {
    auto [sender, names] = async::AsyncChannel<QStringList>::make();
    // The task gets its own copy of the function and so does not depend on this object still
    // existing.
    async::spawnOnMain([modelNames = m_modelNames, sender = std::move(sender)](std::stop_token) -> QCoro::Task<void> {
        auto list = co_await modelNames();
        sender.send(std::move(list));
        sender.finish();
    });
    auto list = co_await names.next();
    co_return list.value_or(QStringList{});
}

// Takes only model and messages from the body; other fields are ignored. Text that is not JSON
// throws a runtime_error with the parser's message, while JSON of the wrong shape throws
// HandoffBackendError. An empty messages array passes.
llm::LLMRequest InAppLLMBackend::readRequest(const QByteArray &body) {
    std::string error;
    const auto json = text::readJson(std::string_view(body.constData(), size_t(body.size())), &error);
    if (!json) throw std::runtime_error(error);
    const HandoffBackendError notChat(QStringLiteral("The request was not a chat request."));
    const auto model = json->is_object() ? text::stringMember(*json, "model") : std::nullopt;
    if (!model || !json->contains("messages") || !(*json)["messages"].is_array()) throw notChat;
    for (const auto &message : (*json)["messages"])
        if (!message.is_object()) throw notChat;

    llm::LLMRequest request;
    request.model = *model;
    request.stream = true;
    for (const auto &message : (*json)["messages"]) {
        const QString role = text::stringMember(message, "role").value_or(QStringLiteral("user"));
        QString content;
        std::vector<llm::LLMAttachment> attachments;
        const auto found = message.find("content");
        // Content is either a string or an array made up of objects. Anything else, such as null
        // or a mixed array, leaves the text empty, and the message is still kept.
        if (found != message.end() && found->is_string()) {
            content = QString::fromStdString(found->get<std::string>());
        } else if (found != message.end() && found->is_array()
                   && std::all_of(found->begin(), found->end(), [](const Json &p) { return p.is_object(); })) {
            for (const auto &part : *found) {
                const auto type = text::stringMember(part, "type");
                // Text parts are joined without a separator. A part without a type matches neither
                // branch and is skipped.
                if (type == u"text") {
                    content += text::stringMember(part, "text").value_or(QString());
                } else if (type == u"image_url" && part.contains("image_url") && part["image_url"].is_object()) {
                    const QString url = text::stringMember(part["image_url"], "url").value_or(QString());
                    const qsizetype comma = url.indexOf(u',');
                    // Only images inside a data URL are taken; an ordinary web address is passed
                    // over and not fetched. From "data:image/png;base64,AAAA" the semicolon at 14
                    // and the comma at 21 give the type "image/png" (9 characters from position 5)
                    // and the data "AAAA".
                    if (!url.startsWith(QStringLiteral("data:")) || comma < 0) continue;
                    const qsizetype semicolon = url.left(comma).indexOf(u';');
                    if (semicolon < 0) continue;
                    attachments.push_back({text::makeUUIDString(), QStringLiteral("image"), url.mid(5, semicolon - 5), url.mid(comma + 1), QString()});
                }
            }
        }
        // The first system message becomes the prompt and leaves the list. Later ones stay among
        // the messages with their role, so system, user, system yields a prompt and two messages.
        if (role == u"system" && !request.systemPrompt) {
            request.systemPrompt = content;
            continue;
        }
        llm::LLMMessage out;
        out.role = role;
        out.content = content;
        if (!attachments.empty()) out.attachments = std::move(attachments);
        request.messages.push_back(std::move(out));
    }
    return request;
}

QCoro::Task<HandoffBackendReply> InAppLLMBackend::chat(QByteArray body, bool stream) {
    llm::LLMRequest request = readRequest(body);
    const QString id = QStringLiteral("chatcmpl-") + text::makeUUIDString().left(12).toLower();
    const qint64 created = QDateTime::currentSecsSinceEpoch();
    // Copied out before the request is moved away on the next line.
    const std::string model = request.model.toStdString();
    // Shared, because in the streaming case the spawned task goes on reading after chat has
    // returned.
    auto events = std::make_shared<async::AsyncStream<llm::LLMEvent>>(eventsOnMain(m_client, std::move(request), m_limit));

    HandoffBackendReply reply;
    reply.status = 200;
    if (!stream) {
        QString answer;
        Usage usage;
        // Nothing is caught here: an exception from the stream leaves chat before there is a
        // reply. In the streaming case it goes into the chunk channel instead.
        for (;;) {
            auto event = co_await events->next();
            if (!event) break;
            answer += event->tokenDelta;
            usage.update(*event);
        }
        // Json::array is spelled out because nlohmann::json may read a bare braced list as an
        // object.
        Json object = {{"id", id.toStdString()}, {"object", "chat.completion"}, {"created", created}, {"model", model},
                       {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer.toStdString()}}}, {"finish_reason", "stop"}}})}};
        if (usage.value) object["usage"] = *usage.value;
        reply.contentType = QStringLiteral("application/json");
        reply.body = QByteArray::fromStdString(text::writeCompactJson(object, {.escapeSlashes = false}));
        co_return reply;
    }

    auto [sender, chunks] = async::AsyncChannel<QByteArray>::make();
    async::spawnNow([sender = std::move(sender), events, id = id.toStdString(), created, model](std::stop_token) -> QCoro::Task<void> {
        const auto chunk = [&](const Json &delta, const Json &finish, const std::optional<Json> &usage) {
            Json object = {{"id", id}, {"object", "chat.completion.chunk"}, {"created", created}, {"model", model},
                           {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
            if (usage) object["usage"] = *usage;
            return sseChunk(object);
        };
        std::exception_ptr failure;
        Usage usage;
        // The role goes out alone before the first event is awaited, so the client gets a chunk
        // even while the model is still silent.
        sender.send(chunk({{"role", "assistant"}}, nullptr, std::nullopt));
        try {
            for (;;) {
                auto event = co_await events->next(sender.stopToken());
                if (!event) break;
                // Events without text produce no chunk but can still carry token counts. A refused
                // send means nobody is reading, and the task ends.
                if (!event->tokenDelta.isEmpty() && !sender.send(chunk({{"content", event->tokenDelta.toStdString()}}, nullptr, std::nullopt)))
                    co_return;
                usage.update(*event);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed generation gets neither a "stop" chunk nor [DONE], which lets the client tell a
        // broken answer from a complete one. The status can no longer show it, since the reply was
        // given 200 up front.
        if (failure) {
            sender.fail(failure);
            co_return;
        }
        if (sender.consumerGone()) co_return;
        // The closing chunk has an empty delta, the finish reason and any usage; it must precede
        // [DONE], which marks the end for the client. Json::object() is needed because a default
        // Json would be written as null.
        sender.send(chunk(Json::object(), "stop", usage.value));
        sender.send(QByteArray("data: [DONE]\n\n"));
        sender.finish();
    });
    reply.contentType = QStringLiteral("text/event-stream");
    reply.chunks = std::make_shared<ChunkStream>(std::move(chunks));
    co_return reply;
}

}  // namespace pellix::sharing
