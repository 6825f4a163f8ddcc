#include "providers/refusingclients.h"

namespace pellix::providers {

async::AsyncStream<llm::LLMEvent> RefusingClient::stream(const llm::LLMRequest &, const QString &) {
    auto [sender, events] = async::AsyncChannel<llm::LLMEvent>::make();
    sender.fail(error());
    return std::move(events);
}

std::exception_ptr RefusingClient::error() const { return std::make_exception_ptr(ProviderRefusal(m_description)); }

QString TurnedOffProviderClient::turnedOffDescription() {
    return QStringLiteral(
        "This provider is turned off, so nothing was sent. Turn it on in Settings > Providers to use it.");
}

TurnedOffProviderClient::TurnedOff::TurnedOff() : ProviderRefusal(turnedOffDescription()) {}

TurnedOffProviderClient::TurnedOffProviderClient(QString providerId)
    : RefusingClient(std::move(providerId), turnedOffDescription()) {}

std::exception_ptr TurnedOffProviderClient::error() const { return std::make_exception_ptr(TurnedOff()); }

QString AppleUnavailableClient::unavailableDescription() {
    return QStringLiteral(
        "Apple's on-device model is not available on this computer, so nothing was sent. Choose another provider.");
}

AppleUnavailableClient::AppleUnavailableClient()
    : RefusingClient(QStringLiteral("apple"), unavailableDescription()) {}

namespace ProviderCopy {
QString includedUnavailable() {
    return QStringLiteral("The included AI service is not available right now, so nothing was sent.");
}
QString localUnavailable() {
    return QStringLiteral("On-device models are not available in this version, so nothing was sent.");
}
QString adapterUnavailable() {
    return QStringLiteral("This provider cannot be used in this version, so nothing was sent.");
}
QString noServer() {
    return QStringLiteral(
        "This provider has no usable server address, so nothing was sent. Check it in Settings > Providers.");
}
}  // namespace ProviderCopy

}  // namespace pellix::providers
