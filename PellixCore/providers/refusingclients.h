#pragma once

#include "llm/llmclient.h"

#include <QString>

#include <stdexcept>

namespace pellix::providers {

// The error a client ends its stream with when it sends nothing at all.
class ProviderRefusal : public std::runtime_error {
public:
    explicit ProviderRefusal(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    QString description() const { return m_description; }

private:
    QString m_description;
};

// A client whose every stream ends at once with one error; nothing is sent anywhere.
class RefusingClient : public llm::LLMClient {
public:
    RefusingClient(QString providerId, QString description)
        : m_providerId(std::move(providerId)), m_description(std::move(description)) {}

    QString providerId() const override { return m_providerId; }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;
    QString description() const { return m_description; }

protected:
    virtual std::exception_ptr error() const;

private:
    QString m_providerId;
    QString m_description;
};

// The client of a provider the user switched off.
class TurnedOffProviderClient final : public RefusingClient {
public:
    class TurnedOff : public ProviderRefusal {
    public:
        TurnedOff();
    };
    static QString turnedOffDescription();

    explicit TurnedOffProviderClient(QString providerId);

protected:
    std::exception_ptr error() const override;
};

// Apple's on-device model: no such model exists on this system.
class AppleUnavailableClient final : public RefusingClient {
public:
    static QString unavailableDescription();
    AppleUnavailableClient();
};

// A provider whose client is not part of this build or not set up here.
class UnavailableProviderClient final : public RefusingClient {
public:
    UnavailableProviderClient(QString providerId, QString description)
        : RefusingClient(std::move(providerId), std::move(description)) {}
};

// The texts of the refusing clients.
namespace ProviderCopy {
QString includedUnavailable();
QString localUnavailable();
QString adapterUnavailable();
QString noServer();
}  // namespace ProviderCopy

}  // namespace pellix::providers
