#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace pellix::sharing {

// One request of a sharing connection. Header names are lower case; when two given names
// differ only in case, the first met while walking the map is kept.
struct HandoffHTTPRequest {
    QString method;
    QString path;
    std::optional<QString> query;
    QMap<QString, QString> headers;
    QByteArray body;

    HandoffHTTPRequest() = default;
    HandoffHTTPRequest(QString method, QString path, std::optional<QString> query,
                       const QMap<QString, QString> &headers, QByteArray body);
    std::optional<QString> header(const QString &name) const;
    bool operator==(const HandoffHTTPRequest &) const = default;
};

struct HandoffHTTPHead {
    QString method;
    QString path;
    std::optional<QString> query;
    QMap<QString, QString> headers;
    std::int64_t contentLength = 0;
    bool expectsContinue = false;
    bool operator==(const HandoffHTTPHead &) const = default;
};

enum class HandoffHTTPParseError { malformed, headersTooLarge, bodyTooLarge, chunkedBodyNotSupported, unsupportedVersion };

class HandoffHTTPParser {
public:
    static constexpr qsizetype maxHeaderBytes = 16384;
    static inline const QByteArray headTerminator = QByteArrayLiteral("\r\n\r\n");

    struct Head {
        HandoffHTTPHead head;
        qsizetype bodyStart = 0;
        bool operator==(const Head &) const = default;
    };
    struct NeedMore {
        bool operator==(const NeedMore &) const = default;
    };
    using HeadResult = std::variant<Head, NeedMore>;

    // Stateless: the whole buffer from the connection's first byte. Throws HandoffHTTPParseError.
    static HeadResult parseHead(const QByteArray &buffer, std::int64_t maxBodyBytes);
};

}  // namespace pellix::sharing
