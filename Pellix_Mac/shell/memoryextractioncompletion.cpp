#include "Pellix_Mac/shell/memoryextractioncompletion.h"

#include "llm/streamedtext.h"

namespace pellix::shell {

CompletionSetupError::CompletionSetupError(QString description)
    : m_description(std::move(description)), m_what(m_description.toStdString()) {}

MemoryCompletion makeMemoryExtractionCompletion(MemoryCompletionServices services) {
    return [services = std::move(services)](QString providerId, QString model, QString systemPrompt,
                                            QString prompt) -> QCoro::Task<QString> {
        const QString key = services.keyLookup(providerId).value_or(QString());
        if (services.isCloudProvider(providerId) && key.isEmpty())
            throw CompletionSetupError(QStringLiteral("No API key configured for ") + providerId);

        llm::LLMRequest request;
        request.systemPrompt = systemPrompt;
        request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), prompt, {}, {}, {}, {}});
        request.model = model;
        request.stream = false;
        auto client = services.client(providerId);
        auto reading = llm::readStreamedText(client->stream(request, key));
        llm::StreamedText read = co_await std::move(reading);
        co_return std::move(read.text);
    };
}

}  // namespace pellix::shell
