/*
 * Sends one prompt to a provider's client and gives back the reply's text, or throws. The
 * functions returned by the two factories keep the services and the usage sink, and start a
 * coroutine per call. That coroutine awaits a second one, which looks up the key and reads the
 * reply, then reports token usage before it throws or returns.
 */
#include "Pellix_Mac/shell/memoryextractioncompletion.h"

#include "llm/streamedtext.h"

namespace pellix::shell {

// The parameter is moved from first, so the narrow text is made from the member; this relies on
// m_description being declared before m_what. Keeping that text lets what() return a pointer that
// lasts as long as the exception.
CompletionFailure::CompletionFailure(QString description)
    : m_description(std::move(description)), m_what(m_description.toStdString()) {}

// A coroutine of its own, holding its services: the function that starts it may be gone
// before the keychain answers.
QCoro::Task<llm::StreamedText> completeStreamed(MemoryCompletionServices services, QString providerId, QString model,
                                                QString systemPrompt, QString prompt, llm::StreamedTextOptions options,
                                                std::stop_token stop) {
    auto lookingUp = services.keyLookup(providerId);
    const auto stored = co_await std::move(lookingUp);
    // A missing key and an empty one count alike: a cloud provider stops here, before a client is
    // asked for, and another provider goes on with an empty key.
    const QString key = stored.value_or(QString());
    if (services.isCloudProvider(providerId) && key.isEmpty())
        throw CompletionSetupError(QStringLiteral("No API key configured for ") + providerId);

    llm::LLMRequest request;
    request.systemPrompt = systemPrompt;
    request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), prompt, {}, {}, {}, {}});
    request.model = model;
    request.stream = false;
    // Held in this coroutine's frame, so the client stays alive until the read below has ended.
    auto client = services.client(providerId);
    auto reading = llm::readStreamedText(client->stream(request, key), stop, options);
    co_return co_await std::move(reading);
}

namespace {

QCoro::Task<QString> complete(MemoryCompletionServices services, CompletionUsageSink onUsage, QString providerId,
                              QString model, QString systemPrompt, QString prompt, std::stop_token stop) {
    // A failure the client wrote as reply text (the local models and an unreachable server
    // do) is no reply: taken as one it would be parsed for facts or kept as a summary, and the
    // next candidate never tried.
    llm::StreamedTextOptions options;
    options.keepFailureNoticesApart = true;
    // Shared with the reader through the options, so the counts are still at hand when the read
    // throws and leaves no result.
    const auto reported = std::make_shared<llm::TokenCounts>();
    options.reported = reported;
    llm::StreamedText read;
    std::exception_ptr failed;
    try {
        // The provider and model are copied, not moved, because the usage sink needs them
        // afterwards.
        auto reading = completeStreamed(std::move(services), providerId, model, std::move(systemPrompt),
                                        std::move(prompt), options, stop);
        read = co_await std::move(reading);
    } catch (...) {
        failed = std::current_exception();
    }
    // What the provider reported was spent, however the read ended.
    if (onUsage && reported->any()) onUsage(providerId, model, *reported);
    if (failed) std::rethrow_exception(failed);
    if (read.sawFailureNotice) {
        // A notice of only spaces trims to nothing and gets the general sentence instead.
        const QString notice = read.failureNotice.trimmed();
        throw CompletionFailureReply(notice.isEmpty() ? QStringLiteral("The provider reported an error.") : notice);
    }
    co_return std::move(read.text);
}

}  // namespace

MemoryCompletion makeMemoryExtractionCompletion(MemoryCompletionServices services, CompletionUsageSink onUsage) {
    return [services = std::move(services), onUsage = std::move(onUsage)](QString providerId, QString model,
                                                                          QString systemPrompt, QString prompt) {
        // The services and sink are copied from the captures for each call, so the function can be
        // called again, or destroyed while a reply is pending. The empty stop token can never be
        // triggered.
        return complete(services, onUsage, std::move(providerId), std::move(model), std::move(systemPrompt),
                        std::move(prompt), {});
    };
}

StoppableMemoryCompletion makeStoppableMemoryExtractionCompletion(MemoryCompletionServices services,
                                                                  CompletionUsageSink onUsage) {
    return [services = std::move(services), onUsage = std::move(onUsage)](QString providerId, QString model,
                                                                          QString systemPrompt, QString prompt,
                                                                          std::stop_token stop) {
        return complete(services, onUsage, std::move(providerId), std::move(model), std::move(systemPrompt),
                        std::move(prompt), std::move(stop));
    };
}

}  // namespace pellix::shell
