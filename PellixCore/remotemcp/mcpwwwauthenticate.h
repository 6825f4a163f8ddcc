#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pellix::remotemcp {

// The Bearer challenge of a "WWW-Authenticate" header.
struct MCPWWWAuthenticate {
    std::optional<QUrl> resourceMetadata;
    std::optional<QString> scope;
    std::optional<QString> error;
    std::optional<QString> errorDescription;

    QStringList scopes() const;
    bool isInsufficientScope() const { return error == QStringLiteral("insufficient_scope"); }

    // Nothing for an absent header or one without a Bearer challenge; never fails.
    static std::optional<MCPWWWAuthenticate> parse(const std::optional<QString> &header);

    bool operator==(const MCPWWWAuthenticate &) const = default;
};

// application/x-www-form-urlencoded bodies and Basic credentials of token requests.
namespace MCPOAuthForm {
QString encodeComponent(const QString &text);
QString encode(const QList<std::pair<QString, QString>> &fields);
}  // namespace MCPOAuthForm

// RFC 7636 values.
namespace MCPPKCE {
QString base64URL(const QByteArray &bytes);
QString randomURLSafe(int bytes);
QString makeVerifier();
QString challenge(const QString &verifier);
}  // namespace MCPPKCE

}  // namespace pellix::remotemcp
