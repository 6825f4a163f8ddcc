#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellix::signin {

// The oobCode of a sign-in link: "mode" is "signIn" and "oobCode" is not empty, in the link's own
// query or in the query of its "link" parameter (an https URL, one level deep).
std::optional<QString> signInCode(const QString &link);

// The request head of one connection: complete within the cap, still short, or refused.
struct RequestHead {
    enum class Status { complete, incomplete, refused };
    Status status = Status::incomplete;
    QByteArray method;
    QByteArray target;
};
// Reads "METHOD target HTTP/1.x" up to the blank line; a head past maxBytes is refused.
RequestHead readRequestHead(const QByteArray &received, qsizetype maxBytes);

}  // namespace pellix::signin
