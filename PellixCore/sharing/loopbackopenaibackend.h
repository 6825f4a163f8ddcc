#pragma once

#include "network/httptransport.h"
#include "sharing/handoffbackend.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace pellix::sharing {

// An OpenAI-compatible model server on this machine (Ollama, LM Studio), reached only on the
// loopback address and never through a proxy or a redirect; its answers pass through unchanged.
class LoopbackOpenAIBackend final : public HandoffBackend {
public:
    static constexpr qint64 maxWholeAnswerBytes = 64ll << 20;
    static constexpr qsizetype maxLineBytes = 1 << 20;

    // Nothing unless the URL is plain http to a loopback host without a user name.
    static std::shared_ptr<LoopbackOpenAIBackend> make(HandoffModelSource source, const QUrl &baseURL,
                                                       std::shared_ptr<network::HttpTransport> transport);
    static std::shared_ptr<LoopbackOpenAIBackend> ollama(quint16 port, std::shared_ptr<network::HttpTransport> transport);
    static std::shared_ptr<LoopbackOpenAIBackend> lmStudio(quint16 port, std::shared_ptr<network::HttpTransport> transport);

    HandoffModelSource source() const override { return m_source; }
    const QUrl &baseURL() const { return m_baseURL; }
    QCoro::Task<QStringList> listModels() override;
    QCoro::Task<HandoffBackendReply> chat(QByteArray body, bool stream) override;

    LoopbackOpenAIBackend(HandoffModelSource source, QUrl baseURL, std::shared_ptr<network::HttpTransport> transport);

private:
    network::HttpRequest request(const QString &path) const;

    const HandoffModelSource m_source;
    const QUrl m_baseURL;
    const std::shared_ptr<network::HttpTransport> m_transport;
};

}  // namespace pellix::sharing
