#pragma once

#include "sharing/handoffhttpresponse.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

namespace pellix::sharing {

enum class HandoffModelSource { ollama, lmStudio, inApp };

QString rawValue(HandoffModelSource source);  // "ollama", "lmStudio", "inApp"
std::optional<HandoffModelSource> handoffModelSourceFrom(const QString &raw);
QString title(HandoffModelSource source);

// A shared model; its key (the source's raw value, "|", the raw id) is what the sharing
// settings store.
struct HandoffModel {
    HandoffModelSource source = HandoffModelSource::ollama;
    QString rawId;
    QString key() const { return rawValue(source) + u'|' + rawId; }
    QString id() const { return key(); }
    bool operator==(const HandoffModel &) const = default;
};

// A back end's answer: whole, or a stream of byte chunks.
struct HandoffBackendReply {
    int status = 200;
    QString contentType;
    QByteArray body;                    // whole answers
    std::shared_ptr<ChunkStream> chunks;  // streamed answers
    bool isStream() const { return chunks != nullptr; }
};

class HandoffBackendError : public std::runtime_error {
public:
    explicit HandoffBackendError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }
    bool operator==(const HandoffBackendError &other) const { return m_message == other.m_message; }

private:
    QString m_message;
};

// Ends a producer's channel the way the producer ended: with the error it caught, or normally.
template <class T>
void finishChannel(const async::AsyncSender<T> &sender, const std::exception_ptr &failure) {
    if (failure)
        sender.fail(failure);
    else
        sender.finish();
}

// Where the sharing server takes its models. Both operations may throw.
class HandoffBackend {
public:
    virtual ~HandoffBackend() = default;
    virtual HandoffModelSource source() const = 0;
    virtual QCoro::Task<QStringList> listModels() = 0;
    virtual QCoro::Task<HandoffBackendReply> chat(QByteArray body, bool stream) = 0;
};

}  // namespace pellix::sharing
