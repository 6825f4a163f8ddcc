#include "adapters/adaptererrorbody.h"

#include "text/textutil.h"
#include "toolsafety/secretredactor.h"

namespace pellix::adapters {

QString AdapterErrorBody::shown(const QByteArray &bytes, const QStringList &knownSecrets, qsizetype limit) {
    // The cap may have split a multi-byte character; keep only whole ones.
    QByteArray kept = text::utf8Prefix(bytes, qMin<qsizetype>(bytes.size(), maxReadBytes));
    kept.replace('\r', QByteArray()).replace('\n', QByteArray());
    // Redact before cutting, so a cut never leaves the visible half of a secret.
    const QString redacted = SecretRedactor::redact(QString::fromUtf8(kept), knownSecrets);
    if (text::graphemeCount(redacted) <= limit) return redacted;
    return text::graphemePrefix(redacted, limit) + QStringLiteral("…");
}

QCoro::Task<QString> AdapterErrorBody::read(network::HttpBodyStreamPtr body, QStringList knownSecrets,
                                            qsizetype limit) {
    QByteArray bytes;
    while (bytes.size() < maxReadBytes) {
        std::optional<QByteArray> chunk = co_await body->nextChunk();
        if (!chunk) break;
        bytes += *chunk;
    }
    if (bytes.size() >= maxReadBytes) body->cancel();
    co_return shown(bytes, knownSecrets, limit);
}

}  // namespace pellix::adapters
