#pragma once

#include "network/urlerror.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <optional>
#include <string>

namespace pellix::account {

// The account server's stable error codes; `unknown` stands for a missing or unknown one.
enum class PlusErrorCode {
    invalidRequest,
    validationError,
    unauthenticated,
    tokenExpired,
    signatureInvalid,
    forbidden,
    quotaExceeded,
    attestationRequired,
    notFound,
    conflict,
    jobLimitReached,
    deviceLimitReached,
    shareLimitReached,
    preconditionFailed,
    preconditionRequired,
    payloadTooLarge,
    unsupportedMediaType,
    cursorExpired,
    rateLimited,
    tooManyStreams,
    allowanceExhausted,
    moduleDisabled,
    upstreamError,
    internalError,
    unknown,
};

namespace PlusErrorCodes {
// The wire code, e.g. "token_expired".
QString rawValue(PlusErrorCode code);
// The case whose wire code is exactly text (case-sensitive, untrimmed), or nothing.
std::optional<PlusErrorCode> fromRawValue(const QString &text);
// fromRawValue, falling back to `unknown`.
PlusErrorCode fromWire(const std::optional<QString> &text);
// Every case in declaration order, and the same without `unknown`.
const QList<PlusErrorCode> &allCases();
const QList<PlusErrorCode> &contractCodes();
}  // namespace PlusErrorCodes

// One failed reply of the account server.
struct PlusServerError {
    int status = 0;
    PlusErrorCode code = PlusErrorCode::unknown;
    std::optional<QString> requestId;
    std::optional<qint64> retryAfterSeconds;
    std::optional<QString> serverMessage;  // at most 200 user-perceived characters
    QStringList fieldPaths;

    bool operator==(const PlusServerError &) const = default;
};

// Response headers: names in lower case, as the transport delivers them.
using PlusHeaders = QHash<QString, QString>;

// The one error of every account-server call.
class PlusAPIError : public std::exception {
public:
    enum class Kind { server, network, malformedResponse, tooLarge, notSignedIn, endpointRefused };

    static PlusAPIError server(PlusServerError error);
    // A transport failure; no kind: an error that was not a URL error.
    static PlusAPIError network(std::optional<network::URLErrorKind> kind);
    static PlusAPIError malformedResponse(std::optional<QString> requestId);
    static PlusAPIError tooLarge(bool outbound);
    static PlusAPIError notSignedIn();
    static PlusAPIError endpointRefused();

    Kind kind() const { return m_kind; }
    // The failure text features show.
    QString description() const;
    bool isRetryable() const;
    bool needsSignIn() const;
    std::optional<int> status() const;
    std::optional<PlusErrorCode> code() const;
    const std::optional<PlusServerError> &serverError() const { return m_server; }
    const std::optional<network::URLErrorKind> &networkKind() const { return m_network; }
    const std::optional<QString> &malformedRequestId() const { return m_requestId; }
    bool isOutbound() const { return m_outbound; }

    const char *what() const noexcept override { return m_what.c_str(); }
    bool operator==(const PlusAPIError &other) const;

private:
    explicit PlusAPIError(Kind kind);
    void finish();

    Kind m_kind;
    std::optional<PlusServerError> m_server;
    std::optional<network::URLErrorKind> m_network;
    std::optional<QString> m_requestId;
    bool m_outbound = false;
    std::string m_what;
};

// The platform number a URL error kind prints as, so texts read alike across devices (-1: not
// a URL error).
int urlErrorCode(std::optional<network::URLErrorKind> kind);

// A call ended by its stop token; never a PlusAPIError.
class PlusCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "the account server call was cancelled"; }
};

namespace PlusErrorParsing {
// Reads a failed reply; never fails. `requestId` is the id the client sent.
PlusServerError serverError(int status, const PlusHeaders &headers, const QByteArray &body, const QString &requestId);
// The "retry-after" rule on its own: whole non-negative seconds, else nothing.
std::optional<qint64> retryAfterSeconds(const QString &header);
}  // namespace PlusErrorParsing

}  // namespace pellix::account
