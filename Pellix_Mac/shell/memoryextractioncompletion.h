#pragma once

#include "llm/llmclient.h"
#include "llm/streamedtext.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pellix::shell {

// A failure of the completion, with the text shown to the user.
class CompletionFailure : public std::exception {
public:
    explicit CompletionFailure(QString description);
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// What memory extraction fails with before any request: a cloud provider without a key.
class CompletionSetupError : public CompletionFailure {
public:
    static constexpr const char *domain = "MemoryExtractionService";
    static constexpr int code = 1;
    using CompletionFailure::CompletionFailure;
};

// What the client wrote as its failure in place of a reply.
class CompletionFailureReply : public CompletionFailure {
public:
    using CompletionFailure::CompletionFailure;
};

// The completion memory extraction runs every model call through (provider id, model id,
// system prompt, prompt) -> reply text: one non-streamed user message, the reply's text up
// to its first stop event; a stream error reaches the caller unchanged, a failure the client
// wrote as text comes as CompletionFailureReply.
using MemoryCompletion = std::function<QCoro::Task<QString>(QString providerId, QString model, QString systemPrompt,
                                                            QString prompt)>;

struct MemoryCompletionServices {
    // Awaited: the keychain may be slow to answer.
    std::function<QCoro::Task<std::optional<QString>>(const QString &account)> keyLookup;
    std::function<bool(const QString &providerId)> isCloudProvider;
    std::function<std::shared_ptr<llm::LLMClient>(const QString &providerId)> client;
};

// Told of the tokens a completion's reply reported (none reported: not told), with the provider
// and model asked, however the call ended: answered, a failure written as reply text, stopped,
// or failed mid-stream.
using CompletionUsageSink = std::function<void(const QString &providerId, const QString &model, const llm::TokenCounts &reported)>;

MemoryCompletion makeMemoryExtractionCompletion(MemoryCompletionServices services, CompletionUsageSink onUsage = {});

// The same completion with a stop: a requested stop ends the request in flight.
using StoppableMemoryCompletion = std::function<QCoro::Task<QString>(QString providerId, QString model,
                                                                     QString systemPrompt, QString prompt,
                                                                     std::stop_token stop)>;
StoppableMemoryCompletion makeStoppableMemoryExtractionCompletion(MemoryCompletionServices services,
                                                                  CompletionUsageSink onUsage = {});

// The same call, with the whole read reply (its usage, and failure notices kept apart when asked).
QCoro::Task<llm::StreamedText> completeStreamed(MemoryCompletionServices services, QString providerId, QString model,
                                                QString systemPrompt, QString prompt, llm::StreamedTextOptions options = {},
                                                std::stop_token stop = {});

}  // namespace pellix::shell
