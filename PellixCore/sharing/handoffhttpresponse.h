#pragma once

#include "async/asyncchannel.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <variant>

namespace pellix::sharing {

using ChunkStream = async::AsyncStream<QByteArray>;

// One reply of a sharing connection. Header names keep the producer's case.
struct HandoffHTTPResponse {
    struct Empty {};
    // Consumed once, by the connection that writes the reply.
    using Stream = std::shared_ptr<ChunkStream>;
    using Body = std::variant<QByteArray, Stream, Empty>;

    int status = 200;
    QMap<QString, QString> headers;
    Body body = Empty{};
    std::optional<QString> logModel;   // for the request log; never sent
    std::optional<QString> logDevice;  // likewise

    static inline const QByteArray lastChunk = QByteArrayLiteral("0\r\n\r\n");

    // Compact JSON with sorted keys and "/" as "\/"; "Content-Type" set to "application/json".
    static HandoffHTTPResponse json(int status, const nlohmann::json &value, QMap<QString, QString> headers = {});
    // {"error":{"message":…,"type":…}}.
    static HandoffHTTPResponse error(int status, const QString &message, const QString &type = QStringLiteral("invalid_request_error"),
                                     QMap<QString, QString> headers = {});

    // Status line and header block; "Connection: close", "Cache-Control: no-store" and
    // "X-Content-Type-Options: nosniff" always, fields with CR or LF left out.
    QByteArray headData(qint64 bodyLength, bool chunked) const;
    static QString reasonPhrase(int status);
    static QByteArray chunkFrame(const QByteArray &chunk);
};

}  // namespace pellix::sharing
